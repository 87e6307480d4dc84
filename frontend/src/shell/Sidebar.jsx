import { useEffect, useState } from 'react';
import { api } from '../api.js';
import { t, tr } from '../i18n.js';
import { useStore } from '../store.jsx';
import { Icon } from '../components/Icon.jsx';
import { Avatar } from '../components/Avatar.jsx';
import { InstanceTile } from '../components/InstanceIcon.jsx';
import { LogoButton } from '../extras/Extras.jsx';
import { requestPalette } from '../layers/Palette.jsx';
import { NAV, SECTIONS, activeNavPage, badgeText, sectionPages } from './nav.js';
import { Bell } from './Bell.jsx';
import { MusicButton } from '../music/MusicButton.jsx';
import { serverTitle } from '../streamer.js';

function NavButton({ wide, icon, label, active, onClick, onDoubleClick, badge, tip, children }) {
  return (
    <button
      className={['navbtn', 'nav-item', active && 'on'].filter(Boolean).join(' ')}
      title={wide ? tip : tip ?? label}
      aria-label={label}
      aria-current={active ? 'page' : undefined}
      onClick={onClick}
      onDoubleClick={onDoubleClick}
    >
      {children ?? <Icon name={icon} size={19} />}
      {wide && <span className="nav-label">{label}</span>}
      {badge && <span className="nav-badge">{badge}</span>}
    </button>
  );
}

function Shortcuts({ wide, shortcuts }) {
  const { instances, go, play, settings } = useStore();
  const [servers, setServers] = useState([]);
  const wantsServers = shortcuts.some((s) => s.kind === 'server');
  useEffect(() => {
    if (!wantsServers) return;
    api.listServers().then((l) => Array.isArray(l) && setServers(l), () => {});
  }, [wantsServers]);
  return shortcuts.map((s, i) => {
    if (s.kind === 'instance') {
      const inst = instances.find((x) => x.id === s.id);
      if (!inst) return null;
      return (
        <NavButton
          key={'i' + i}
          wide={wide}
          label={inst.name}
          tip={`${inst.name} · ${tr('dvojklik = hrát', 'double-click = play')}`}
          onClick={() => go({ page: 'instance', id: inst.id })}
          onDoubleClick={() => play(inst.id)}
        >
          <InstanceTile instance={inst} size={22} />
        </NavButton>
      );
    }
    if (s.kind === 'server') {
      const srv = servers.find((x) => x.id === s.id);
      if (!srv) return null;
      const title = serverTitle(srv, !!settings?.streamerMode);
      return (
        <NavButton
          key={'s' + i}
          wide={wide}
          icon="server"
          label={title}
          tip={`${title} · ${tr('připojit', 'join')}`}
          onClick={() => srv.instance && play(srv.instance, srv.address)}
        />
      );
    }
    return null;
  });
}

export function Sidebar({ wide, ui, friendsUnread }) {
  const { nav, go, activeAccount } = useStore();
  const active = activeNavPage(nav);
  const settingsTab = nav.page === 'settings' ? nav.tab : undefined;
  return (
    <nav className={wide ? 'sidebar wide' : 'sidebar'}>
      <div className="brand">
        <LogoButton />
        {wide && (
          <span className="wordmark">
            <b>CORVANE</b> CLIENT
          </span>
        )}
      </div>
      <button className="navbtn nav-item sb-search" title={tr('Hledat (Ctrl K)', 'Search (Ctrl K)')} aria-label={tr('Hledat', 'Search')} onClick={requestPalette}>
        <Icon name="search" size={18} />
        {wide && <span className="nav-label">{tr('Hledat', 'Search')}</span>}
        {wide && <span className="kbd">Ctrl K</span>}
      </button>
      <div className="nav-scroll">
        {SECTIONS.map((section) => {
          const pages = sectionPages(section, ui);
          if (!pages.length && !section.always) return null;
          return (
            <div className="nav-section" key={section.id}>
              {section.title && (wide ? <div className="nav-head">{tr(...section.title)}</div> : <div className="nav-sep" />)}
              {pages.map((p) => (
                <NavButton
                  key={p}
                  wide={wide}
                  icon={NAV[p].icon}
                  label={t(NAV[p].label)}
                  active={active === p}
                  badge={p === 'friends' && friendsUnread > 0 && active !== 'friends' ? badgeText(friendsUnread) : null}
                  onClick={() => go({ page: p })}
                />
              ))}
              {section.id === 'community' && <MusicButton wide={wide} />}
            </div>
          );
        })}
        <div className="nav-section">
          {wide ? <div className="nav-head">{tr('Přizpůsobení', 'Personalization')}</div> : <div className="nav-sep" />}
          <NavButton
            wide={wide}
            icon="palette"
            label={tr('Vzhled', 'Appearance')}
            active={nav.page === 'settings' && settingsTab === 'appearance'}
            onClick={() => go({ page: 'settings', tab: 'appearance' })}
          />
          <NavButton
            wide={wide}
            icon="settings"
            label={t('Nastavení')}
            active={nav.page === 'settings' && settingsTab !== 'appearance'}
            onClick={() => go({ page: 'settings' })}
          />
        </div>
        {ui.shortcuts.length > 0 && (
          <div className="nav-section">
            {wide ? <div className="nav-head">{tr('Zkratky', 'Shortcuts')}</div> : <div className="nav-sep" />}
            <Shortcuts wide={wide} shortcuts={ui.shortcuts} />
          </div>
        )}
      </div>
      <div className="sb-spacer" />
      <div className="sb-bottom">
        <button
          className={nav.page === 'accounts' ? 'account-card on' : 'account-card'}
          title={activeAccount ? activeAccount.username : tr('Přidat účet', 'Add account')}
          onClick={() => go({ page: 'accounts' })}
        >
          {activeAccount ? <Avatar account={activeAccount} size={wide ? 30 : 26} /> : <Icon name="user" size={20} />}
          {wide && (
            <span className="acc-text">
              <b>{activeAccount ? activeAccount.username : tr('Přidat účet', 'Add account')}</b>
              <small>
                {!activeAccount
                  ? tr('Nepřihlášen', 'Signed out')
                  : activeAccount.kind === 'msa'
                    ? 'Microsoft'
                    : tr('Offline účet', 'Offline account')}
              </small>
            </span>
          )}
        </button>
        <Bell />
      </div>
    </nav>
  );
}
