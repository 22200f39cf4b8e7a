/*
 * The "Aide" menu's pages and the diagnostic the user copies for support.
 */
export const HELP_PAGES = {
  documentation: '/docs',
  account: '/account',
  privacy: '/account/privacy',
} as const;

export type HelpPage = keyof typeof HELP_PAGES;

export interface DiagnosticInfo {
  version: string;
  os: string;
  osVersion: string;
  arch: string;
  generatedAt: Date;
  userAgent: string | null;
}

/** How many of the log's last lines the diagnostic carries. */
export const DIAGNOSTIC_LOG_LINES = 200;

/** The diagnostic text: the build, the system, then the log's last lines, each cleaned. */
export function diagnosticText(
  info: DiagnosticInfo,
  log: string | null,
  clean: (line: string) => string,
): string {
  const lines = [
    `Velmiran ${info.version} (stable)`,
    `${info.os} ${info.osVersion} · ${info.arch}`,
    `Généré : ${info.generatedAt.toISOString()}`,
  ];
  if (info.userAgent) lines.push(`Moteur web : ${info.userAgent}`);
  lines.push('─'.repeat(30));
  if (log === null) lines.push('(aucun log disponible)');
  else {
    const logLines = log.split('\n');
    if (logLines.at(-1) === '') logLines.pop();
    lines.push(...logLines.slice(-DIAGNOSTIC_LOG_LINES).map(clean));
  }
  return lines.join('\n');
}
