// A private HOME for one launcher journey, whose outside services all point at a closed loopback
// port: a journey that needs none of them never reaches the internet.
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';

export function privateHome(name) {
  const home = mkdtempSync(join(process.env.CV_E2E_WORK ?? '/tmp', `${name}-`));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };
  for (const service of ['ADOPTIUM', 'AVATARS', 'CURSEFORGE', 'DOH', 'FABRIC_META', 'FORGE_FILES', 'FORGE_MAVEN',
    'LAUNCHER_CONTENT', 'LIBRARIES', 'MAVEN_CENTRAL', 'MC_SERVICES', 'MODRINTH', 'MOJANG_API', 'MS_LOGIN',
    'NEOFORGE_MAVEN', 'QUILT_META', 'RESOURCES', 'SESSION_SERVER', 'SKINS', 'VERSION_MANIFEST', 'XBL_AUTH', 'XSTS_AUTH'])
    env['CV_ENDPOINT_' + service] = 'http://127.0.0.1:9';
  const data = join(home, 'data', 'CorvaneClient');
  return { home, env, data, cache: join(data, 'cache'), instances: join(data, 'instances') };
}
