// Prints the failing end-to-end tests of a TAP log, each with its place and error, so the end of
// a long run says what failed. Usage: node scripts/e2e-failures.mjs <tap log>
import { readFileSync } from "node:fs";

const lines = readFileSync(process.argv[2], "utf8").split("\n");

/** The YAML block after a result line at `index`: its fields, multi-line values joined. */
function details(index, indent) {
  const fields = {};
  let key = null;
  for (let i = index + 1; i < lines.length; i++) {
    const line = lines[i];
    if (line.trim() === "..." || /^\s*(not )?ok \d+/.test(line)) break;
    const field = line.slice(indent.length).match(/^ {2}(\w+): ?(.*)$/);
    if (field) {
      key = field[1];
      fields[key] = field[2] === "|-" ? "" : field[2].replace(/^'|'$/g, "");
    } else if (key && line.trim()) {
      fields[key] += (fields[key] ? "\n" : "") + line.trim();
    }
  }
  return fields;
}

let count = 0;
lines.forEach((line, index) => {
  const result = line.match(/^(\s*)not ok \d+ - (.*)$/);
  if (!result) return;
  const fields = details(index, result[1]);
  if (fields.failureType === "subtestsFailed") return;
  count++;
  const error = (fields.error ?? "").split("\n").slice(0, 4).join("\n    ");
  console.log(
    `✗ ${result[2]}  (${fields.location ?? "no location"}, ${fields.failureType})`,
  );
  console.log(`    ${error}`);
});
console.log(`${count} failing end-to-end test${count === 1 ? "" : "s"}`);
