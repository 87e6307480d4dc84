import { useEffect, useRef, useState } from 'react';
import { api } from '../api.js';
import { avatarUrl } from '../config.js';

// An offline skin's face (8 x 8 at 8,8) with the hat layer (40,8) over it.
const faceFromSkin = (dataUrl) =>
  new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      try {
        const c = document.createElement('canvas');
        c.width = 8;
        c.height = 8;
        const g = c.getContext('2d');
        g.imageSmoothingEnabled = false;
        g.drawImage(img, 8, 8, 8, 8, 0, 0, 8, 8);
        g.drawImage(img, 40, 8, 8, 8, 0, 0, 8, 8);
        resolve(c.toDataURL());
      } catch (e) {
        reject(e);
      }
    };
    img.onerror = reject;
    img.src = dataUrl;
  });

export function Avatar({ account, size = 22 }) {
  const [face, setFace] = useState(null);
  const [failed, setFailed] = useState(false);
  const live = useRef(true);
  const offlineSkin = account && account.kind !== 'msa' && account.skinUrl ? account.skinUrl : null;
  useEffect(() => {
    live.current = true;
    setFace(null);
    setFailed(false);
    if (offlineSkin) {
      api
        .fetchImage(offlineSkin)
        .then(faceFromSkin)
        .then((f) => live.current && setFace(f))
        .catch(() => {});
    }
    return () => {
      live.current = false;
    };
  }, [offlineSkin]);
  const style = { width: size, height: size };
  if (!account) return <span className="avatar empty" style={style} />;
  if (face) return <img className="avatar pixel" src={face} style={style} alt="" draggable={false} />;
  if (failed) return <span className="avatar empty" style={style} />;
  const key = account.kind === 'msa' ? account.uuid : account.username;
  return (
    <img
      className="avatar"
      src={avatarUrl(key ?? '', size)}
      style={style}
      alt=""
      draggable={false}
      onError={() => setFailed(true)}
    />
  );
}
