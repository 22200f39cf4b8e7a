import { describe, expect, it } from 'vitest';
import { diagnosticText } from './help';

const info = {
  version: '3.1.0',
  os: 'linux',
  osVersion: '6.1.0',
  arch: 'x86_64',
  generatedAt: new Date(Date.UTC(2026, 0, 2, 3, 4, 5)),
  userAgent: 'Mozilla/5.0 AppleWebKit',
};

describe('the diagnostic', () => {
  it('lists the build and system, then the last 200 log lines, cleaned', () => {
    const log = Array.from({ length: 250 }, (_, i) => `ligne ${i} token=abc`).join('\n') + '\n';
    const text = diagnosticText(info, log, (line) => line.replace(/token=\w+/, 'token=***'));
    const lines = text.split('\n');
    expect(lines.slice(0, 5)).toEqual([
      'Velmiran 3.1.0 (stable)',
      'linux 6.1.0 · x86_64',
      'Généré : 2026-01-02T03:04:05.000Z',
      'Moteur web : Mozilla/5.0 AppleWebKit',
      '─'.repeat(30),
    ]);
    expect(lines.length).toBe(205);
    expect(lines[5]).toBe('ligne 50 token=***');
    expect(lines.at(-1)).toBe('ligne 249 token=***');
  });

  it('says when there is no log and leaves out an unknown web engine', () => {
    const text = diagnosticText({ ...info, userAgent: null }, null, (l) => l);
    expect(text.split('\n').slice(3)).toEqual(['─'.repeat(30), '(aucun log disponible)']);
  });
});
