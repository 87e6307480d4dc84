// Routed pages by their navigation id.
import AccountsPage from './accounts/AccountsPage.jsx';
import BrowsePage from './browse/BrowsePage.jsx';
import ClipsPage from './clips/ClipsPage.jsx';
import FriendsPage from './friends/FriendsPage.jsx';
import HomePage from './home/HomePage.jsx';
import InstancePage from './instance/InstancePage.jsx';
import InstancesPage from './instances/InstancesPage.jsx';
import RecordingPage from './recording/RecordingPage.jsx';
import ServersPage from './servers/ServersPage.jsx';
import SettingsPage from './settings/SettingsPage.jsx';

export const PAGES = {
  home: HomePage,
  instances: InstancesPage,
  instance: InstancePage,
  browse: BrowsePage,
  recording: RecordingPage,
  clips: ClipsPage,
  friends: FriendsPage,
  servers: ServersPage,
  settings: SettingsPage,
  accounts: AccountsPage,
};

// The instance page is rebuilt per instance and the browser per target and query.
export const pageKey = (nav) => {
  if (nav.page === 'instance') return `instance|${nav.id ?? ''}`;
  if (nav.page === 'browse') return `browse|${nav.id ?? 'browse'}|${nav.q ?? ''}`;
  return `${nav.page}|${nav.id ?? ''}`;
};
