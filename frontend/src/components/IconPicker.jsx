import { useState } from 'react';
import { api } from '../api.js';
import { tr } from '../i18n.js';
import { errText, useStore } from '../store.jsx';
import { PixelIcon, Icon } from './Icon.jsx';
import { INSTANCE_ICONS, TINT_SWATCHES } from './icons.js';
import { PIXEL_ICONS } from './pixels.js';
import { InstanceTile, parseIconText } from './InstanceIcon.jsx';
import { Modal } from './Modal.jsx';
import { PICK, openFileDialog } from './files.js';

export const withTint = (base, tint) => (tint ? `${base}@${tint}` : base);

export function IconPicker({ value, template, instanceId, onChange, onClose }) {
  const { toast } = useStore();
  const [icon, setIcon] = useState(value || 'box');
  const [tab, setTab] = useState('icons');
  const [busy, setBusy] = useState(false);
  const { base, tint } = parseIconText(icon);
  const picture = base.startsWith('img:');

  const sendPicture = async (path) => {
    if (!path) return;
    setBusy(true);
    try {
      const inst = await api.setInstanceIcon(instanceId, path);
      setIcon(inst.icon);
    } catch (e) {
      toast(errText(e), 'error');
    } finally {
      setBusy(false);
    }
  };
  const pickFile = async () => {
    const path = await openFileDialog(PICK.icon, {
      filters: [{ name: tr('Obrázek', 'Picture'), extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif'] }],
    }).catch(() => null);
    await sendPicture(path);
  };
  const lastShot = async () => {
    const place = await api.lastPlace(instanceId).catch(() => null);
    if (!place || !place.image) {
      toast(tr('Tahle instance zatím nemá žádný screenshot', 'This instance has no screenshot yet'), 'info');
      return;
    }
    await sendPicture(place.image);
  };

  return (
    <Modal
      title={tr('Ikona instance', 'Instance icon')}
      onClose={onClose}
      footer={
        <>
          <button className="btn ghost" onClick={onClose}>
            {tr('Zrušit', 'Cancel')}
          </button>
          <button
            className="btn primary"
            disabled={busy}
            onClick={() => {
              onChange(icon);
              onClose();
            }}
          >
            {tr('Použít', 'Apply')}
          </button>
        </>
      }
    >
      <div className="icp-head">
        <InstanceTile instance={{ icon, template }} size={84} />
        <div className="seg">
          <button className={tab === 'icons' ? 'on' : ''} onClick={() => setTab('icons')}>
            {tr('Ikony', 'Icons')}
          </button>
          <button className={tab === 'colour' ? 'on' : ''} disabled={picture} onClick={() => setTab('colour')}>
            {tr('Barva', 'Colour')}
          </button>
          {instanceId && (
            <button className={tab === 'picture' ? 'on' : ''} onClick={() => setTab('picture')}>
              {tr('Obrázek', 'Picture')}
            </button>
          )}
        </div>
      </div>
      {tab === 'icons' && (
        <>
          <div className="icp-title">Minecraft</div>
          <div className="icp-grid">
            {Object.keys(PIXEL_ICONS).map((n) => (
              <button key={n} className={base === 'mc:' + n ? 'icp-cell on' : 'icp-cell'} title={n} onClick={() => setIcon(withTint('mc:' + n, tint))}>
                <PixelIcon name={n} size={24} />
              </button>
            ))}
          </div>
          <div className="icp-title">{tr('Jednoduché', 'Simple')}</div>
          <div className="icp-grid">
            {INSTANCE_ICONS.map((n) => (
              <button key={n} className={base === n ? 'icp-cell on' : 'icp-cell'} title={n} onClick={() => setIcon(withTint(n, tint))}>
                <Icon name={n} size={22} />
              </button>
            ))}
          </div>
        </>
      )}
      {tab === 'colour' && (
        <div className="icp-colours">
          <button className="btn sm" onClick={() => setIcon(base)}>
            {tr('Bez barvy', 'No colour')}
          </button>
          {TINT_SWATCHES.map((c) => (
            <button
              key={c}
              className={tint === c ? 'swatch on' : 'swatch'}
              style={{ background: c }}
              aria-label={c}
              onClick={() => setIcon(withTint(base, c))}
            />
          ))}
          <input
            type="color"
            title={tr('Vlastní barva', 'Custom colour')}
            value={tint ?? '#e11d38'}
            onChange={(e) => setIcon(withTint(base, e.target.value))}
          />
        </div>
      )}
      {tab === 'picture' && instanceId && (
        <div className="icp-pictures">
          <button className="btn icp-pic" disabled={busy} onClick={pickFile}>
            <Icon name="image" />
            <span>
              {tr('Vlastní obrázek', 'Your own picture')}
              <small>PNG, JPG, WEBP, GIF</small>
            </span>
          </button>
          <button className="btn icp-pic" disabled={busy} onClick={lastShot}>
            <Icon name="camera" />
            <span>
              {tr('Poslední screenshot', 'Latest screenshot')}
              <small>{tr('Z téhle instance', 'From this instance')}</small>
            </span>
          </button>
        </div>
      )}
    </Modal>
  );
}
