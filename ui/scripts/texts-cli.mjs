// The page's text readers and writers run from the shell, as the page compiles them, so that
// tests and people check their files from outside:
//   node scripts/texts-cli.mjs sheet <sheet.pdf>                       the draft as JSON
//   node scripts/texts-cli.mjs croisille <project.zezera> <out.rtf|out.pdf> [version id]
//   node scripts/texts-cli.mjs cachets <project.zezera> <out.pdf>
//   node scripts/texts-cli.mjs repliques <project.zezera> <out.pdf>
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { createServer } from 'vite';

const ui = fileURLToPath(new URL('..', import.meta.url));
const [command, input, output, versionId] = process.argv.slice(2);
const usage = 'usage: texts-cli.mjs sheet|croisille|cachets|repliques <input> [<output>] [version]';
if (!command || !input || (command !== 'sheet' && !output)) {
  console.error(usage);
  process.exit(2);
}

const server = await createServer({
  configFile: false,
  logLevel: 'error',
  plugins: [svelte()],
  root: ui,
  resolve: { alias: { $lib: `${ui}src/lib` } },
  server: { middlewareMode: true, hmr: false },
  appType: 'custom',
});
const load = (module) => server.ssrLoadModule(`$lib/${module}`);

async function project(path) {
  const { parseProject } = await load('document/index.ts');
  const doc = parseProject(readFileSync(path, 'utf8'));
  if (!versionId) return doc;
  const { projectForVersion } = await load('adaptation/versions.ts');
  return projectForVersion(doc, { kind: 'adaptation', versionId });
}

try {
  if (command === 'sheet') {
    const { readDialogueSheet } = await load('dialogue-sheet/dialogue-sheet.ts');
    const draft = await readDialogueSheet(new Uint8Array(readFileSync(input)));
    process.stdout.write(`${JSON.stringify(draft, null, 2)}\n`);
  } else if (command === 'croisille') {
    const { croisille } = await load('documents/croisille.ts');
    const doc = await project(input);
    const scope = {
      exportMode: 'whole',
      selectedLoopIds: [],
      selectedTrackIds: doc.timeline.tracks.map((t) => String(t.id)),
      inPoint: null,
      outPoint: null,
    };
    const c = croisille(doc, scope);
    if (output.endsWith('.rtf')) {
      const { croisilleRtf } = await load('documents/croisille-rtf.ts');
      writeFileSync(output, croisilleRtf(c, new Date()));
    } else {
      const { croisillePdf } = await load('documents/croisille-pdf.ts');
      writeFileSync(output, await croisillePdf(c, null, new Date()));
    }
  } else if (command === 'cachets') {
    const { feeSummary } = await load('documents/fees.ts');
    const { feeSummaryPdf } = await load('documents/fees-pdf.ts');
    const doc = await project(input);
    const rate = doc.billing?.defaultLineRate ?? null;
    writeFileSync(
      output,
      await feeSummaryPdf(doc.metadata.name, rate, feeSummary(doc), new Date()),
    );
  } else if (command === 'repliques') {
    const { timecodeSheets } = await load('documents/fees.ts');
    const { timecodeSheetsPdf } = await load('documents/fees-pdf.ts');
    const doc = await project(input);
    writeFileSync(output, await timecodeSheetsPdf(doc.metadata.name, timecodeSheets(doc)));
  } else {
    console.error(usage);
    process.exitCode = 2;
  }
} catch (err) {
  console.error(err instanceof Error ? err.message : String(err));
  process.exitCode = 1;
} finally {
  await server.close();
}
