// Start-up: from exec to the splash page's first invoke, for the studio and for a bare WebKitGTK
// window that loads the same embedded page. Usage (with a display): node bench/startup.mjs <velmiran> <bare_window>
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { isolatedEnv, median, startUntilFileLine, startUntilLine, stop } from './lib.mjs';

const [velmiran, bare] = process.argv.slice(2);
const runs = 12;
const env = isolatedEnv();
// The studio prints its line into its log; the bare window on standard output.
const log = join(env.XDG_DATA_HOME, 'app.velmiran', 'logs', 'velmiran.log');
const programs = [
  {
    name: 'studio',
    start: () => {
      rmSync(log, { force: true });
      return startUntilFileLine(velmiran, [], env, log, /\[splash-boot\] show_splashscreen_window invoked$/);
    },
  },
  { name: 'bare WebKitGTK window', start: () => startUntilLine(bare, [], env, /^first invoke$/) },
];

const times = Object.fromEntries(programs.map(({ name }) => [name, []]));
for (let run = 0; run < runs + 1; run++) {
  for (const { name, start } of programs) {
    const { child, ms } = await start();
    stop(child);
    await new Promise((resolve) => setTimeout(resolve, 300));
    if (run > 0) times[name].push(ms);  // the first run warms the caches
  }
}
const studio = median(times.studio);
const baseline = median(times['bare WebKitGTK window']);
console.table({ studio: { medianMs: studio }, bare: { medianMs: baseline } });
console.log(JSON.stringify({ studioMedianMs: studio, bareMedianMs: baseline, ratio: studio / baseline }));
