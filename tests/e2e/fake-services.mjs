// Loopback fakes of the outside services the pages reach through the native side, in the services'
// own shapes: the Microsoft identity platform (device code), Xbox Live and XSTS, Minecraft services
// (login, profile, skins, capes), a skin-picture service and the product site's update manifest.
// Every request is recorded. Pictures are small PNGs drawn here.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { deflateSync } from 'node:zlib';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
};

// A zip archive of stored entries ([name, Buffer] pairs), as a pack tool writes one.
export function storedZip(entries) {
  const locals = [];
  const central = [];
  let offset = 0;
  for (const [name, data] of entries) {
    const n = Buffer.from(name);
    const head = Buffer.alloc(30);
    head.writeUInt32LE(0x04034b50, 0);
    head.writeUInt16LE(20, 4);
    head.writeUInt16LE(0x0800, 6);
    head.writeUInt32LE(0x00210000, 10);
    head.writeUInt32LE(crc32(data), 14);
    head.writeUInt32LE(data.length, 18);
    head.writeUInt32LE(data.length, 22);
    head.writeUInt16LE(n.length, 26);
    const dir = Buffer.alloc(46);
    dir.writeUInt32LE(0x02014b50, 0);
    dir.writeUInt16LE(20, 4);
    dir.writeUInt16LE(20, 6);
    dir.writeUInt16LE(0x0800, 8);
    dir.writeUInt32LE(0x00210000, 12);
    dir.writeUInt32LE(crc32(data), 16);
    dir.writeUInt32LE(data.length, 20);
    dir.writeUInt32LE(data.length, 24);
    dir.writeUInt16LE(n.length, 28);
    dir.writeUInt32LE(offset, 42);
    locals.push(head, n, data);
    central.push(dir, n);
    offset += head.length + n.length + data.length;
  }
  const cd = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(cd.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, cd, end]);
}

// An RGBA picture from a painter (x, y) -> [r, g, b, a].
export const png = (w, h, paint) => {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) Buffer.from(paint(x, y)).copy(raw, y * (w * 4 + 1) + 1 + x * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
};

const inside = (x, y, [x0, y0, w, h]) => x >= x0 && y >= y0 && x < x0 + w && y < y0 + h;
// A 64 x 64 skin in the classic layout: hair, face, shirt, trousers and shoes in the given colours.
export const skinPng = ({ shirt = [40, 170, 170], trousers = [50, 50, 140] } = {}) =>
  png(64, 64, (x, y) => {
    const skin = [196, 148, 112, 255];
    if (inside(x, y, [8, 0, 8, 8]) || inside(x, y, [0, 8, 32, 2]) || inside(x, y, [8, 8, 8, 2])) return [70, 45, 25, 255];
    if (inside(x, y, [9, 12, 2, 1]) || inside(x, y, [13, 12, 2, 1])) return [255, 255, 255, 255];
    if (inside(x, y, [0, 0, 32, 16])) return skin;
    if (inside(x, y, [16, 16, 24, 16]) || inside(x, y, [40, 20, 16, 4]) || inside(x, y, [32, 52, 16, 4])) return [...shirt, 255];
    if (inside(x, y, [40, 16, 16, 16]) || inside(x, y, [32, 48, 16, 16])) return skin;
    if (inside(x, y, [0, 28, 16, 4]) || inside(x, y, [16, 60, 16, 4])) return [60, 60, 60, 255];
    if (inside(x, y, [0, 16, 16, 16]) || inside(x, y, [16, 48, 16, 16])) return [...trousers, 255];
    return [0, 0, 0, 0];
  });
export const capePng = () => png(64, 32, (x, y) => (inside(x, y, [0, 0, 22, 17]) ? [225, 29, 56, 255] : [0, 0, 0, 0]));

const b64url = (s) => Buffer.from(s).toString('base64url');
// A Minecraft services token: a JWT whose payload names a Java profile (the signature is not read).
export const javaToken = (tag) => `eyJhbGciOiJub25lIn0.${b64url(JSON.stringify({ profiles: { mc: 'profile-' + tag }, tag }))}.c2ln`;

export const SECRETS = {
  deviceCode: 'device-code-not-for-the-page',
  msAccess: 'ms-access-token-never-shown',
  msRefresh: 'ms-refresh-token-never-shown',
  mcToken: javaToken('e2e'),
};

// The game vendor's version manifest (a real copy kept with the tests) and Fabric's loader list.
const manifest = () => readFileSync(new URL('../data/minecraft/version_manifest_v2.json', import.meta.url));
const fabricLoaders = [
  { separator: '.', build: 2, maven: 'net.fabricmc:fabric-loader:0.17.2', version: '0.17.2', stable: true },
  { separator: '.', build: 1, maven: 'net.fabricmc:fabric-loader:0.17.1', version: '0.17.1', stable: false },
].map((loader) => ({ loader, intermediary: { version: 'x', stable: true } }));

const sha1 = (buf) => createHash('sha1').update(buf).digest('hex');

// With a stand-in game jar, the newest release of the manifest (26.2) becomes that game: its
// version file, client jar and (empty) asset index are served here, with their real checksums.
const STANDIN_VERSION = '26.2';
function standinFiles(base, jar) {
  const index = Buffer.from(JSON.stringify({ objects: {} }));
  const version = Buffer.from(
    JSON.stringify({
      id: STANDIN_VERSION,
      type: 'release',
      mainClass: 'cv.standin.Game',
      minecraftArguments: '--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory}',
      assetIndex: { id: 'standin', url: base + '/standin/index.json', sha1: sha1(index), size: index.length, totalSize: 0 },
      downloads: { client: { url: base + '/standin/client.jar', sha1: sha1(jar), size: jar.length } },
      libraries: [],
    }),
  );
  const m = JSON.parse(manifest());
  for (const v of m.versions) {
    if (v.id !== STANDIN_VERSION) continue;
    v.url = base + `/standin/${STANDIN_VERSION}.json`;
    v.sha1 = sha1(version);
  }
  return { manifest: Buffer.from(JSON.stringify(m)), version, index, jar };
}

export async function startFakeServices({ pendingPolls = 1, update = null, standinJar = null } = {}) {
  const requests = [];
  let polls = 0;
  let base = '';
  const pictures = {
    skin: skinPng(),
    msSkin: skinPng({ shirt: [230, 120, 30], trousers: [30, 30, 30] }),
    playerSkin: skinPng({ shirt: [120, 200, 60], trousers: [90, 60, 30] }),
    cape: capePng(),
  };
  const json = (res, status, body) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      requests.push({ method: req.method, path: url.pathname, body });
      const p = url.pathname;
      if (req.method === 'POST' && p === '/consumers/oauth2/v2.0/devicecode')
        return json(res, 200, {
          user_code: 'CVTE-ST42',
          device_code: SECRETS.deviceCode,
          verification_uri: 'https://www.microsoft.com/link',
          expires_in: 900,
          interval: 1,
          message: 'To sign in, use a web browser…',
        });
      if (req.method === 'POST' && p === '/consumers/oauth2/v2.0/token') {
        polls += 1;
        if (polls <= pendingPolls) return json(res, 400, { error: 'authorization_pending', error_description: 'pending' });
        return json(res, 200, { token_type: 'Bearer', access_token: SECRETS.msAccess, refresh_token: SECRETS.msRefresh, expires_in: 3600 });
      }
      if (req.method === 'POST' && p === '/user/authenticate') return json(res, 200, { Token: 'xbl-token', DisplayClaims: { xui: [{ uhs: 'uhs-1' }] } });
      if (req.method === 'POST' && p === '/xsts/authorize') return json(res, 200, { Token: 'xsts-token', DisplayClaims: { xui: [{ uhs: 'uhs-1', xid: 'xid-1' }] } });
      if (req.method === 'POST' && p === '/authentication/login_with_xbox') return json(res, 200, { access_token: SECRETS.mcToken, expires_in: 86400, token_type: 'Bearer' });
      if (req.method === 'GET' && p === '/minecraft/profile')
        return json(res, 200, {
          id: '0a1b2c3d4e5f40718293a4b5c6d7e8f9',
          name: 'Alex_MS',
          skins: [{ id: 's1', state: 'ACTIVE', url: base + '/textures/ms-skin.png', variant: 'SLIM' }],
          capes: [{ id: 'cape-1', state: 'ACTIVE', url: base + '/textures/cape.png', alias: 'Migrator' }],
        });
      if (req.method === 'GET' && p.startsWith('/users/profiles/minecraft/'))
        return json(res, 200, { id: '1f2e3d4c5b6a47988796a5b4c3d2e1f0', name: decodeURIComponent(p.split('/').pop()) });
      if (req.method === 'GET' && p.startsWith('/session/minecraft/profile/')) {
        const textures = { textures: { SKIN: { url: base + '/textures/player.png' } } };
        return json(res, 200, {
          id: p.split('/').pop(),
          name: 'Player',
          properties: [{ name: 'textures', value: Buffer.from(JSON.stringify(textures)).toString('base64') }],
        });
      }
      if (req.method === 'GET' && p === '/textures/player.png') return res.end(pictures.playerSkin);
      if (req.method === 'GET' && p === '/mc/game/version_manifest_v2.json') return res.end(standin ? standin.manifest : manifest());
      if (standin && req.method === 'GET' && p === `/standin/${STANDIN_VERSION}.json`) return res.end(standin.version);
      if (standin && req.method === 'GET' && p === '/standin/index.json') return res.end(standin.index);
      if (standin && req.method === 'GET' && p === '/standin/client.jar') return jarGate.then(() => res.end(standin.jar));
      if (req.method === 'GET' && p.startsWith('/v2/versions/loader/')) return json(res, 200, fabricLoaders);
      if (req.method === 'GET' && p === '/textures/ms-skin.png') return res.end(pictures.msSkin);
      if (req.method === 'GET' && p === '/textures/cape.png') return res.end(pictures.cape);
      if (req.method === 'GET' && p.startsWith('/skin/')) {
        res.writeHead(200, { 'content-type': 'image/png' });
        return res.end(pictures.skin);
      }
      if (req.method === 'GET' && p === '/latest.json' && update) return json(res, 200, update);
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end('{"error":"not found"}');
    });
  });
  let standin = null;
  // The client jar can be held back, so a launch stays on its download step until it is let go.
  let jarGate = Promise.resolve();
  const holdJar = () => {
    let release;
    jarGate = new Promise((r) => (release = r));
    return () => {
      jarGate = Promise.resolve();
      release();
    };
  };
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  if (standinJar) standin = standinFiles(base, readFileSync(standinJar));
  return {
    base,
    requests,
    pictures,
    polls: () => polls,
    holdJar,
    close: () => new Promise((r) => server.close(r)),
  };
}
