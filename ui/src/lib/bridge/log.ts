import { invoke } from './ipc';

export type LogLevel = 'trace' | 'debug' | 'info' | 'warn' | 'error';

/** The log plug-in's level numbers. */
const LEVEL_NUMBERS: Record<LogLevel, number> = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 };

/**
 * Prefix of the cloud service's session cookies: query parameters named with it, a ".", "_" or
 * "-" and more name characters are masked like tokens. The native redaction uses the same prefix.
 */
export const SESSION_COOKIE_PREFIX = 'velmiran';

/**
 * White space as the rules mean it (Unicode White_Space: tab to carriage return, U+0085 and the
 * separators). JavaScript's own `\s` differs (it adds U+FEFF, lacks U+0085), so each `\s` of a
 * pattern becomes this class, as in the native rules.
 */
const SPACE_ITEMS = String.raw`\t\n\x0B\f\r\x85\p{Z}`;

function withUnicodeSpaces(pattern: string): string {
  let expanded = '';
  let inClass = false;
  for (let at = 0; at < pattern.length; at++) {
    const c = pattern[at];
    if (c === '\\' && at + 1 < pattern.length) {
      const escaped = pattern[++at];
      if (escaped !== 's') expanded += c + escaped;
      else expanded += inClass ? SPACE_ITEMS : `[${SPACE_ITEMS}]`;
      continue;
    }
    if (c === '[') inClass = true;
    if (c === ']') inClass = false;
    expanded += c;
  }
  return expanded;
}

/** `(?i)` of the native rules is the `i` flag here. */
function rule(pattern: string, flags: '' | 'i'): RegExp {
  return new RegExp(withUnicodeSpaces(pattern), `g${flags}u`);
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** A password, secret, key, one-time code or session-id field up to its value; the rules close the group. */
const SECRET_FIELD = String.raw`((?:^|[^A-Za-z0-9_])(?:password|passwd|pass|pwd|passphrase|mot[ _-]?de[ _-]?passe|secret|client_secret|private[_-]?key|api[_-]?key|sessionid|session_id|otp|jwt)\\?["']?\s*[:=]\s*`;

/** Names of tokens: "accessToken", "access_token", "api-token", "bearerToken"... */
const TOKEN_NAMES = String.raw`(?:access|refresh|id|session|bearer|auth|api)[_-]?token`;

const RULES: ReadonlyArray<readonly [RegExp, string]> = [
  // A private key block, to its end line or the end of the text.
  [
    rule(
      String.raw`(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----)[\s\S]*?(-----END [A-Z0-9 ]*PRIVATE KEY-----|$)`,
      '',
    ),
    '$1***$2',
  ],
  [rule(String.raw`Bearer\s+[A-Za-z0-9._~+/-]+=*`, 'i'), 'Bearer ***'],
  // A bearer token inside an encoded address or form.
  [rule(String.raw`(Bearer(?:%20|%09|\+))(?:[A-Za-z0-9._~/-]|%[0-9A-Fa-f]{2})+`, 'i'), '$1***'],
  [rule(String.raw`eyJ[A-Za-z0-9._-]{10,}`, ''), '***jwt***'],
  [
    rule(
      String.raw`((?:^|[^A-Za-z0-9_-])(?:set[-_]?cookies?|cookies?|cookie_string)["'\\]*\s*[:=,(]?\s*(?:Some\()?["'\\]*[^\s"'=;,\\]+=)[^\r\n]*`,
      'i',
    ),
    '$1***',
  ],
  [
    rule(
      String.raw`((?:^|[^A-Za-z0-9_-])(?:proxy-authorization|authorization|x-api-key|x-auth-token)\\?["']?\s*[:=,]\s*\\?["']?(?:(?:Bearer|Basic|Token|Negotiate)\s+)?)[^\s"'\\,]+`,
      'i',
    ),
    '$1***',
  ],
  [
    rule(
      String.raw`((?:^|[^A-Za-z0-9_])(?:token|ott|${TOKEN_NAMES})\\?["']?\s*:\s*(?:Some\()?\\?["'])[^"'\\\r\n]+`,
      'i',
    ),
    '$1***',
  ],
  [
    rule(
      String.raw`((?:^|[^A-Za-z0-9_]|%3F|%26)(?:token|ott|${TOKEN_NAMES}|session|session_data|cookie|sig|signature|share[_-]?media[_-]?key|x-amz-signature|x-amz-credential|x-amz-security-token|` +
        escapeRegExp(SESSION_COOKIE_PREFIX) +
        String.raw`[._-][A-Za-z0-9_.-]+)(?:=|%3D)|[?&]code=)[^&\s]+`,
      'i',
    ),
    '$1***',
  ],
  [rule(SECRET_FIELD + String.raw`\\?["'])[^"'\\\r\n]+`, 'i'), '$1***'],
  [rule(SECRET_FIELD + String.raw`)[^\s"'\\&,;]+`, 'i'), '$1***'],
  [
    rule(
      String.raw`((?:^|[^A-Za-z0-9_])(?:token|${TOKEN_NAMES})\s*:\s*)[^\s"'\\,;()]+($|[\s,;])`,
      'i',
    ),
    '$1***$2',
  ],
  // A token field written with blanks around its "=".
  [
    rule(
      String.raw`((?:^|[^A-Za-z0-9_])(?:token|ott|session|${TOKEN_NAMES})(?:\s+=\s*|=\s+))[^\s"'\\&,;]+`,
      'i',
    ),
    '$1***',
  ],
  // A code that is not a plain number (an authorization code, not an error code).
  [rule(String.raw`((?:^|[^A-Za-z0-9_])code=)[0-9]*[^0-9&\s][^&\s]*`, 'i'), '$1***'],
  // Keys recognisable by their issuer's prefix, which is kept.
  [
    rule(
      String.raw`\b(gh[pousr]_|github_pat_|sk-(?:proj-|ant-)?|[rs]k_(?:live|test)_)[A-Za-z0-9_-]{16,}`,
      '',
    ),
    '$1***',
  ],
  [rule(String.raw`\b(AKIA|ASIA)[A-Z0-9]{16}\b`, ''), '$1***'],
  // A bare key of 256, 384 or 512 bits written in hexadecimal.
  [rule(String.raw`\b[0-9A-Fa-f]{64}(?:[0-9A-Fa-f]{32}){0,2}\b`, ''), '***'],
  // The password of an address's user part: "https://alice:***@host".
  [
    rule(String.raw`((?:^|[^A-Za-z0-9+.-])[A-Za-z][A-Za-z0-9+.-]*://[^/\s:@]*:)[^/\s@]+(@)`, ''),
    '$1***$2',
  ],
  [rule(String.raw`(velmiran://join/)[^/?#&\s"']+`, 'i'), '$1***'],
  [
    rule(String.raw`([A-Za-z0-9._%+-])[A-Za-z0-9._%+-]*(@[A-Za-z0-9.-]+\.[A-Za-z]{2,})`, ''),
    '$1***$2',
  ],
  [
    rule(String.raw`([A-Za-z0-9._+-])[A-Za-z0-9._%+-]*(%40[A-Za-z0-9.-]+\.[A-Za-z]{2,})`, ''),
    '$1***$2',
  ],
];

/**
 * Masks private key blocks, bearer tokens (plain or encoded), JWTs, cookies, authorization-like
 * headers, token, session, signature and key fields and parameters, password, passphrase,
 * secret, key and one-time-code fields, codes that are not plain numbers, keys known by their
 * issuer's prefix, bare hexadecimal keys of 256, 384 or 512 bits, the password of an address, join-link codes and e-mail addresses (plain or percent-encoded), with
 * the same rules, order and replacements as the native log.
 */
export function redactSecrets(text: string): string {
  return RULES.reduce(
    (current, [pattern, replacement]) => current.replace(pattern, replacement),
    text,
  );
}

/** Writes one record to the native log file, redacted first; `location` becomes its target. */
export function logToNative(level: LogLevel, message: string, location?: string): Promise<void> {
  return invoke('plugin:log|log', {
    level: LEVEL_NUMBERS[level],
    message: redactSecrets(message),
    location,
  });
}
