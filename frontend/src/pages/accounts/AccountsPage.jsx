import { api } from '../../api.js';
import { tr } from '../../i18n.js';
import { errText, useStore } from '../../store.jsx';
import { Icon } from '../../components/Icon.jsx';
import { Avatar } from '../../components/Avatar.jsx';
import { Empty } from '../../components/Basics.jsx';
import { SignInPanel } from './SignInPanel.jsx';
import { SkinChanger, SkinLibrary, SkinPreview } from './SkinPanel.jsx';

function AccountRow({ account }) {
  const { reloadAccounts, settings, toast } = useStore();
  // Both actions reload the list whatever happened; a failure is said, not swallowed.
  const act = (call) =>
    call()
      .catch((e) => toast(errText(e), 'error'))
      .finally(reloadAccounts);
  return (
    <div className="list-row account-row">
      <Avatar account={account} size={34} />
      <div className="grow">
        <b>{account.username}</b>
        <div className="muted small">
          {account.kind === 'msa' ? tr('Microsoft účet', 'Microsoft account') : tr('Offline účet', 'Offline account')}
          {account.kind === 'msa' && !settings?.streamerMode && ` · ${String(account.uuid ?? '').slice(0, 8)}…`}
        </div>
      </div>
      {account.active ? (
        <span className="badge ok">{tr('Aktivní', 'Active')}</span>
      ) : (
        <button className="btn sm" onClick={() => act(() => api.setActiveAccount(account.id))}>
          {tr('Použít', 'Use')}
        </button>
      )}
      <button
        className="btn icon sm ghost danger"
        title={tr('Odebrat', 'Remove')}
        aria-label={tr('Odebrat', 'Remove')}
        onClick={() => act(() => api.removeAccount(account.id))}
      >
        <Icon name="trash" size={15} />
      </button>
    </div>
  );
}

export default function AccountsPage() {
  const { accounts, activeAccount } = useStore();
  return (
    <div className="page-inner accounts-page">
      <h1 className="page-title">{tr('Účty a skiny', 'Accounts and skins')}</h1>
      <div className="accounts-grid">
        <div className="accounts-left">
          {activeAccount ? (
            <>
              <SkinPreview key={'p' + activeAccount.id} account={activeAccount} />
              <SkinChanger key={'c' + activeAccount.id} account={activeAccount} />
              <SkinLibrary key={'l' + activeAccount.id} account={activeAccount} />
            </>
          ) : (
            <Empty icon="user" title={tr('Žádný účet', 'No account')} />
          )}
        </div>
        <div className="accounts-right">
          <h2 className="section-title">{tr('Tvoje účty', 'Your accounts')}</h2>
          {accounts.length === 0 ? (
            <p className="muted">{tr('Zatím žádný účet.', 'No accounts yet.')}</p>
          ) : (
            <div className="list">
              {accounts.map((a) => (
                <AccountRow key={a.id} account={a} />
              ))}
            </div>
          )}
          <h2 className="section-title">{tr('Přidat účet', 'Add account')}</h2>
          <SignInPanel />
        </div>
      </div>
    </div>
  );
}
