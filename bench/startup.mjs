// Start-up: from exec to the splash page's first invoke, for the studio and for a bare WebKitGTK
// window that loads the same embedded page. Usage (with a display): node bench/startup.mjs <velmiran> <bare_window>
import { execSync } from 'node:child_process';
import { isolatedEnv, median, startUntilLine, stop } from './lib.mjs';

const [velmiran, bare] = process.argv.slice(2);
const runs = 12;
const env = isolatedEnv();
const programs = [
  { name: 'studio', program: velmiran, pattern: /^\[splash-boot\] show_splashscreen_window invoked$/ },
  { name: 'bare WebKitGTK window', program: bare, pattern: /^first invoke$/ },
];

const times = Object.fromEntries(programs.map(({ name }) => [name, []]));
for (let run = 0; run < runs + 1; run++) {
  for (const { name, program, pattern } of programs) {
    const { child, ms } = await startUntilLine(program, [], env, pattern);
    stop(child);
    execSync("pkill -9 -f '[W]ebKitWebProcess'; pkill -9 -f '[W]ebKitNetworkProcess'; true");
    await new Promise((resolve) => setTimeout(resolve, 300));
    if (run > 0) times[name].push(ms);  // the first run warms the caches
  }
}
const studio = median(times.studio);
const baseline = median(times['bare WebKitGTK window']);
console.table({ studio: { medianMs: studio }, bare: { medianMs: baseline } });
console.log(JSON.stringify({ studioMedianMs: studio, bareMedianMs: baseline, ratio: studio / baseline }));
