// The launcher's "--import" mode as a user would run it, with a pack whose links, each harmless
// alone, chain out of the folder the pack is unpacked into: the real process refuses it, makes
// no instance and copies nothing from beside the pack's folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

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
