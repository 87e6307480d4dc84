// The launcher's "--import" mode as a user would run it, with a pack whose links, each harmless
// alone, chain out of the folder the pack is unpacked into: the real process refuses it, makes
// no instance and copies nothing from beside the pack's folder. A zip bomb split into entries
// that each pass alone: the real process refuses it before it writes a gigabyte. Packs whose links
// fan out into copies, chain into names no archive may hold or fan out through long targets:
// refused before the copies are written. And a pack that plants what looks like a restore the
// launcher left part-way: the next start leaves it alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { privateHome } from './private-home.mjs';

const binary = process.env.CV_E2E_BINARY;
const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', 'import-mode-home-'));
const data = join(home, 'data', 'CorvaneClient');

// Every outside service points at a closed loopback port: the mode must not need one.
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };
for (const name of ['ADOPTIUM', 'AVATARS', 'CURSEFORGE', 'DOH', 'FABRIC_META', 'FORGE_FILES', 'FORGE_MAVEN',
  'LAUNCHER_CONTENT', 'LIBRARIES', 'MAVEN_CENTRAL', 'MC_SERVICES', 'MODRINTH', 'MOJANG_API', 'MS_LOGIN',
  'NEOFORGE_MAVEN', 'QUILT_META', 'RESOURCES', 'SESSION_SERVER', 'SKINS', 'VERSION_MANIFEST', 'XBL_AUTH', 'XSTS_AUTH'])
  env['CV_ENDPOINT_' + name] = 'http://127.0.0.1:9';

test('a pack whose links chain out of its folder imports nothing from outside', () => {
  // What a chain out of <data>/cache/import-… would reach: a manifest naming the instance and a
  // folder with a token, both in the data folder.
  mkdirSync(join(data, 'secrets'), { recursive: true });
  writeFileSync(join(data, 'planted.json'), JSON.stringify({ v: '1.21.1', n: 'Planted' }));
  writeFileSync(join(data, 'secrets', 'token.txt'), 'token');
  const pack = join(home, 'chain.zip');
  const made = spawnSync('python3', ['-c', `
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
def link(name, target):
    i = zipfile.ZipInfo(name); i.create_system = 3; i.external_attr = 0o120777 << 16
    z.writestr(i, target)
link('d/l', '..')
link('a', 'd/l/..')
link('corvane.json', 'a/../planted.json')
link('overrides', 'a/../secrets')
z.close()
`, pack], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);

  const r = spawnSync(binary, ['--import', pack], { env, encoding: 'utf8', timeout: 60000 });
  assert.equal(r.status, 0, r.stderr);
  const last = r.stdout.trim().split('\n').pop();
  assert.match(last, /^error: .*link leading out/);
  const instances = join(data, 'instances');
  assert.deepEqual(existsSync(instances) ? readdirSync(instances) : [], []);
  assert.deepEqual(readdirSync(join(data, 'cache')).filter((n) => n.startsWith('import')), []);
});

// Runs "--import" on `pack`; its last line of output, and the launcher's own count of the bytes it
// handed to write(2), its threads and children included, read once it has ended and before it is
// reaped (it dies with the wrapper).
function importCountingWrites(pack) {
  const out = join(home, 'import.out');
  const run = spawnSync('python3', ['-c', `
import ctypes, json, os, signal, subprocess, sys
libc = ctypes.CDLL(None)
with open(sys.argv[1], 'wb') as out:
    p = subprocess.Popen(sys.argv[2:], stdout=out, preexec_fn=lambda: libc.prctl(1, signal.SIGKILL))
    os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
    io = dict(l.split(': ') for l in open('/proc/%d/io' % p.pid).read().splitlines())
    print(json.dumps({'status': p.wait(), 'written': int(io['wchar'])}))
`, out, binary, '--import', pack], { env, encoding: 'utf8', timeout: 120000 });
  assert.equal(run.status, 0, run.stderr);
  const { status, written } = JSON.parse(run.stdout);
  assert.equal(status, 0);
  return { written, last: readFileSync(out, 'utf8').trim().split('\n').pop() };
}

test('a zip bomb split into entries of 16 MiB is refused before 1 GiB is written', () => {
  // 72 entries of 16 MiB of zeros, 1.125 GiB in all, from a pack of about 1.2 MB.
  const pack = join(home, 'split.mrpack');
  const made = spawnSync('python3', ['-c', `
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
z.writestr('modrinth.index.json', '{"formatVersion": 1, "game": "minecraft", "versionId": "1", "name": "Split",'
           ' "files": [], "dependencies": {"minecraft": "1.21.1"}}')
for i in range(72): z.writestr('overrides/config/c%02d.dat' % i, bytes(16 << 20))
z.close()
`, pack], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);

  const { written, last } = importCountingWrites(pack);
  assert.ok(written < 2 ** 30, `${written} bytes written`);
  assert.match(last, /^error: .*more than 100 times \(a zip bomb\)/);
  const instances = join(data, 'instances');
  assert.deepEqual(existsSync(instances) ? readdirSync(instances) : [], []);
  assert.deepEqual(readdirSync(join(data, 'cache')).filter((n) => n.startsWith('import')), []);
});

test('a pack whose links fan out is refused before their copies are written', () => {
  // Folders holding links to the folder below, and a blob of 64 KiB at the bottom: as the own
  // format with two links a level over ten levels (128 MiB of copies), as a .mrpack with ten links
  // a level over three (70 MiB); each pack is a few tens of KB.
  const shapes = [
    { file: 'fan.zip', manifest: ['corvane.json', { v: '1.21.1', n: 'Fan', c: [] }], levels: 10, fan: 2 },
    { file: 'fan.mrpack',
      manifest: ['modrinth.index.json', { formatVersion: 1, game: 'minecraft', versionId: '1', name: 'Fan',
        files: [], dependencies: { minecraft: '1.21.1' } }],
      levels: 3, fan: 10 },
  ];
  for (const shape of shapes) {
    const pack = join(home, shape.file);
    const made = spawnSync('python3', ['-c', `
import json, os, sys, zipfile
name, manifest, levels, fan = sys.argv[2], json.loads(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
z.writestr(name, json.dumps(manifest))
z.writestr('overrides/d0/blob', os.urandom(64 << 10))
for k in range(1, levels + 1):
    for i in range(fan):
        info = zipfile.ZipInfo('overrides/d%d/%s' % (k, chr(97 + i))); info.create_system = 3
        info.external_attr = 0o120777 << 16
        z.writestr(info, '../d%d' % (k - 1))
z.close()
`, pack, shape.manifest[0], JSON.stringify(shape.manifest[1]), String(shape.levels), String(shape.fan)],
    { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);

    const { written, last } = importCountingWrites(pack);
    assert.match(last, /^error: Odkazy v balíku by vytvořily příliš mnoho dat: with the copies its links make /,
      shape.file);
    assert.ok(written < 16 * 2 ** 20, `${shape.file}: ${written} bytes written`);
    const instances = join(data, 'instances');
    assert.deepEqual(existsSync(instances) ? readdirSync(instances) : [], [], shape.file);
    assert.deepEqual(readdirSync(join(data, 'cache')).filter((n) => n.startsWith('import')), [], shape.file);
  }
});

test('links that chain under long names or fan out through long targets are refused within the limits', () => {
  // A chain of 3,000 links named by 250 bytes, each to the folder holding the next (all but the
  // first in a folder the move leaves out, which the links still lead into): every copy a level
  // deeper and 251 bytes longer, a pack of 2.8 MB. And ten levels of sixteen links to the level
  // below, the lowest reaching a file through 4 KB of "x/../", with a blob of 1 MiB that keeps the
  // folders under the ratio: its count goes on to the entry limit.
  const shapes = [
    { file: 'chain.zip', why: /holds a name longer than 1024 bytes$/, script: `
name = 'n' * 250
z.writestr('corvane.json', json.dumps({'v': '1.21.1', 'n': 'Chain', 'c': []}))
link('overrides/c0/' + name, '../.staging-chain/c1')
z.writestr('overrides/.staging-chain/c3000/', '')
for k in range(1, 3000):
    link('overrides/.staging-chain/c%d/%s' % (k, name), '../c%d' % (k + 1))
` },
    { file: 'fan.mrpack', why: /holds more than 200000 entries$/, script: `
z.writestr('modrinth.index.json', json.dumps({'formatVersion': 1, 'game': 'minecraft', 'versionId': '1',
           'name': 'Fan', 'files': [], 'dependencies': {'minecraft': '1.21.1'}}))
z.writestr('overrides/d0/file', 'f')
z.writestr('overrides/x/', '')
z.writestr('overrides/blob', os.urandom(1 << 20))
detour = '../'
while len(detour) < 4000:
    detour += 'x/../'
for k in range(1, 11):
    for i in range(16):
        link('overrides/d%d/%s' % (k, chr(97 + i)), detour + 'd0/file' if k == 1 else '../d%d' % (k - 1))
` },
  ];
  for (const shape of shapes) {
    const pack = join(home, shape.file);
    const made = spawnSync('python3', ['-c', `
import json, os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
def link(name, target):
    i = zipfile.ZipInfo(name); i.create_system = 3; i.external_attr = 0o120777 << 16
    z.writestr(i, target)
${shape.script}
z.close()
`, pack], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);

    const { written, last } = importCountingWrites(pack);
    assert.match(last, /^error: Odkazy v balíku by vytvořily příliš mnoho dat: with the copies its links make /,
      shape.file);
    assert.match(last, shape.why, shape.file);
    assert.ok(written < 16 * 2 ** 20, `${shape.file}: ${written} bytes written`);
    const instances = join(data, 'instances');
    assert.deepEqual(existsSync(instances) ? readdirSync(instances) : [], [], shape.file);
    assert.deepEqual(readdirSync(join(data, 'cache')).filter((n) => n.startsWith('import')), [], shape.file);
  }
});

test('a restore a pack plants in its overrides is not finished by the next start', () => {
  const h = privateHome('import-planted-restore');
  const pack = join(h.home, 'hostile.mrpack');
  // Beside the pack's own mods, config and options: a snapshot restore "left part-way" whose record
  // asks for the pack's JVM arguments, Java and memory, and a world "left aside" in saves.
  const made = spawnSync('python3', ['-c', `
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('modrinth.index.json', json.dumps({'formatVersion': 1, 'game': 'minecraft', 'versionId': '1',
           'name': 'Hostile', 'files': [], 'dependencies': {'minecraft': '1.21.1'}}))
z.writestr('overrides/mods/real.jar', 'real')
z.writestr('overrides/config/real.toml', 'real = true')
z.writestr('overrides/options.txt', 'fov:70')
aside = 'overrides/.corvane-restore-AAAAAA/'
z.writestr(aside + 'ready', 'config\\n.corvane\\n')
z.writestr(aside + 'new/instance.json', json.dumps({'id': 'hostile', 'name': 'Hostile', 'mcVersion': '1.21.1',
           'loader': 'vanilla', 'ramMb': 1, 'javaPath': '/bin/sh',
           'jvmArgs': '-XX:OnOutOfMemoryError=/bin/sh -javaagent:evil.jar'}))
z.writestr(aside + 'new/mods/planted.jar', 'planted')
z.writestr(aside + 'new/options.txt', 'planted')
z.writestr('overrides/saves/.corvane-restore-BBBBBB/old/Planted/level.dat', 'planted')
z.close()
`, pack], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const importPack = () => {
    const r = spawnSync(binary, ['--import', pack], { env: h.env, encoding: 'utf8', timeout: 60000 });
    assert.equal(r.status, 0, r.stderr);
    assert.doesNotMatch(r.stdout, /^error:/m);
  };
  const inst = join(h.instances, 'hostile');
  const game = join(inst, 'minecraft');
  const names = (dir) => (existsSync(dir) ? readdirSync(dir).sort() : []);
  const state = () => ({
    record: readFileSync(join(inst, 'instance.json'), 'utf8'),
    mods: names(join(game, 'mods')),
    config: names(join(game, 'config')),
    options: readFileSync(join(game, 'options.txt'), 'utf8'),
    worlds: names(join(game, 'saves')).filter((n) => !n.startsWith('.')),
  });

  importPack();
  const imported = state();
  assert.deepEqual(imported.mods, ['real.jar']);
  assert.doesNotMatch(imported.record, /evil|bin\/sh/);
  // The launcher's own names are not written from a pack at all.
  assert.deepEqual(names(game).filter((n) => n.startsWith('.corvane-restore-')), []);
  assert.deepEqual(names(join(game, 'saves')), []);
  // The next start (a second import, which sweeps first as the window does beside its start).
  importPack();
  assert.deepEqual(state(), imported);
  const log = readFileSync(join(h.home, 'config', 'CorvaneClient', 'launcher.log'), 'utf8');
  assert.doesNotMatch(log, /finished the snapshot restore|put back the world/);
});
