// Dialogs that pages open on behalf of subsystems that are not part of this build yet: the
// assistant that builds a modpack. A missing one is null, and the button that would open it is
// not shown.
export const AssistantChat = null;
