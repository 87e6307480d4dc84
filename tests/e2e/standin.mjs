// A data folder ready to launch the stand-in game offline: settings, an installed version whose
// client jar is the stand-in, an empty asset index and one instance on this machine's Java.
import { copyFileSync, mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';

export const STANDIN_VERSION = 'standin-1';

const writeJson = (path, value) => {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, JSON.stringify(value, null, 2));
};

// `home` is the launcher's HOME with XDG_CONFIG_HOME and XDG_DATA_HOME beneath it, as the tests
// start it. Returns the launcher's config and data folders.
export function prepareStandinGame({ home, jar, instance, name, jvmArgs }) {
  const configDir = join(home, 'config', 'CorvaneClient');
  const dataDir = join(home, 'data', 'CorvaneClient');
  writeJson(join(configDir, 'settings.json'), { language: 'en', onLaunch: 'keep', logWindowOnLaunch: false, discordRpc: false });
  const versionDir = join(dataDir, 'meta', 'versions', STANDIN_VERSION);
  writeJson(join(versionDir, `${STANDIN_VERSION}.json`), {
    id: STANDIN_VERSION,
    type: 'release',
    mainClass: 'cv.standin.Game',
    minecraftArguments: '--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory}',
    assetIndex: { id: 'standin', url: '' },
    libraries: [],
  });
  copyFileSync(jar, join(versionDir, `${STANDIN_VERSION}.jar`));
  writeJson(join(dataDir, 'meta', 'assets', 'indexes', 'standin.json'), { objects: {} });
  const java = realpathSync(execFileSync('sh', ['-c', 'command -v java']).toString().trim());
  writeJson(join(dataDir, 'instances', instance, 'instance.json'), {
    name,
    mcVersion: STANDIN_VERSION,
    loader: 'vanilla',
    installedId: STANDIN_VERSION,
    javaPath: java,
    jvmArgs,
  });
  return { configDir, dataDir };
}
