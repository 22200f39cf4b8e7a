import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeRuntime, uninstallRuntime } from './fake-runtime';
import { logToNative, redactSecrets, type LogLevel } from './log';

interface RedactionCase {
  input: string;
  output: string;
  why: string;
}

// The cases shared with the native redaction.
const cases: RedactionCase[] = JSON.parse(
  readFileSync(
    join(
      dirname(fileURLToPath(import.meta.url)),
      '../../../../tests/fixtures/redaction-cases.json',
    ),
    'utf8',
  ),
);

describe('redactSecrets', () => {
  it('has the shared cases', () => {
    expect(cases.length).toBeGreaterThan(20);
  });

  it.each(cases)('$why: $input', ({ input, output }) => {
    expect(redactSecrets(input)).toBe(output);
  });

  it('gives the same text twice in a row', () => {
    for (const { output } of cases) expect(redactSecrets(output)).toBe(output);
  });
});

describe('logToNative', () => {
  let shell: FakeRuntime;

  beforeEach(() => {
    shell = new FakeRuntime().install().answer('plugin:log|log', () => null);
  });
  afterEach(uninstallRuntime);

  it.each<[LogLevel, number]>([
    ['trace', 1],
    ['debug', 2],
    ['info', 3],
    ['warn', 4],
    ['error', 5],
  ])('sends %s as level %i', async (level, number) => {
    await logToNative(level, 'message', 'load@app.js:3:7');
    expect(JSON.parse(shell.calls[0].body as string)).toEqual({
      level: number,
      message: 'message',
      location: 'load@app.js:3:7',
    });
  });

  it('redacts the message and leaves out a missing location', async () => {
    await logToNative('warn', 'réponse Authorization: Bearer abc.def');
    expect(shell.calls).toEqual([
      {
        command: 'plugin:log|log',
        body: '{"level":4,"message":"réponse Authorization: Bearer ***"}',
        contentType: 'application/json',
      },
    ]);
  });

  it('rejects with the native error', async () => {
    shell.answer('plugin:log|log', () => {
      throw 'refusé';
    });
    await expect(logToNative('info', 'x')).rejects.toBe('refusé');
  });
});
