// Project archive export and import of a 2 GiB project (a 1 GiB video of random bytes, two
// 512 MiB stems left sparse, a take), against zip -0 and unzip of the same tree by hand. The
// fixture is made at run time and removed at the end.
// Usage: node bench/archive.mjs <velmiran>
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { isolatedEnv, startUntilLine, stop } from './lib.mjs';

const velmiran = process.argv[2];
const MiB = 1024 * 1024;

function seconds(work) {
  const started = process.hrtime.bigint();
  work();
  return Number(process.hrtime.bigint() - started) / 1e9;
}

async function secondsAsync(work) {
  const started = process.hrtime.bigint();
  await work();
  return Number(process.hrtime.bigint() - started) / 1e9;
}

const env = isolatedEnv();
const home = env.HOME;
const projectId = 'bench-archive';
const work = join(home, 'work');
const stems = join(env.XDG_DATA_HOME, 'app.velmiran', 'media', 'stems', projectId);
const takes = join(env.XDG_DATA_HOME, 'app.velmiran', 'recordings', projectId);
for (const folder of [work, stems, takes]) mkdirSync(folder, { recursive: true });
const project = join(work, 'Film.zezera');
writeFileSync(project, JSON.stringify({ metadata: { id: projectId, name: 'Film' } }));
const video = join(work, 'film.mp4');
execFileSync('sh', ['-c', `head -c ${1024 * MiB} /dev/urandom > '${video}'`]);
for (const name of ['voix.wav', 'musique.wav']) {
  const stem = join(stems, name);
  writeFileSync(stem, 'RIFF');
  truncateSync(stem, 512 * MiB);
}
execFileSync('sh', ['-c', `head -c ${8 * MiB} /dev/urandom > '${join(takes, 'prise-1.wav')}'`]);
execFileSync('sync');

const { child, line } = await startUntilLine(velmiran, ['--browser-bridge'], env, /^bridge: /);
const bridge = line.slice('bridge: '.length);
const invoke = async (command, args) => {
  const response = await fetch(`${bridge}ipc/${command}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const value = await response.json();
  if (!response.ok) throw new Error(`${command}: ${JSON.stringify(value)}`);
  return value;
};

try {
  const archive = join(home, 'Film.zezerapkg');
  const exportSeconds = await secondsAsync(async () => {
    await invoke('export_project_archive', {
      projectId,
      projectPath: project,
      videoPath: video,
      archivePath: archive,
    });
    execFileSync('sync');
  });
  const importSeconds = await secondsAsync(async () => {
    await invoke('import_project_archive', {
      archivePath: archive,
      destDir: join(home, 'imported'),
      projectId: 'bench-imported',
    });
    execFileSync('sync');
  });

  // The same tree by hand: stored entries, as the archive stores media.
  const tree = join(home, 'tree');
  mkdirSync(join(tree, 'stems'), { recursive: true });
  mkdirSync(join(tree, 'recordings'));
  execFileSync('sh', [
    '-c',
    `ln '${project}' '${video}' '${tree}/' && ln '${stems}'/* '${tree}/stems/' && ln '${takes}'/* '${tree}/recordings/'`,
  ]);
  const zipped = join(home, 'tree.zip');
  const zipSeconds = seconds(() => {
    execFileSync('zip', ['-0', '-r', '-q', zipped, '.'], { cwd: tree });
    execFileSync('sync');
  });
  const unzipSeconds = seconds(() => {
    execFileSync('unzip', ['-q', zipped, '-d', join(home, 'unzipped')]);
    execFileSync('sync');
  });

  const result = {
    projectBytes: 2 * 512 * MiB + 1024 * MiB + 8 * MiB,
    exportSeconds,
    zipSeconds,
    exportVsZip: exportSeconds / zipSeconds,
    importSeconds,
    unzipSeconds,
    importVsUnzip: importSeconds / unzipSeconds,
  };
  console.log(JSON.stringify({ bench: 'project archive', ...result }, null, 2));
} finally {
  stop(child);
  rmSync(home, { recursive: true, force: true });
}
