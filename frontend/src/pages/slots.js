// Dialogs that pages open on behalf of subsystems that are not part of this build yet: the
// optimizer and repair dialogs of an instance's content, and the assistant that builds a modpack.
// A missing one is null, and the button that would open it is not shown.
export const OptimizerDialog = null;
export const RepairDialog = null;
export { AssistantChat } from './assistant/AssistantChat.jsx';
