/*
 * The cloud service's addresses: the base origin (a build setting the native side holds, so the
 * page, the HTTP scope and the media relay agree), the WebSocket origin, and which returned
 * addresses may carry the bearer token.
 */

/** wss counts as https and ws as http; null for an address that does not parse. */
function comparableOrigin(address: string): string | null {
  try {
    const url = new URL(address);
    const scheme = { 'wss:': 'https:', 'ws:': 'http:' }[url.protocol] ?? url.protocol;
    const port = url.port || { 'https:': '443', 'http:': '80' }[scheme] || '';
    return `${scheme}//${url.hostname.toLowerCase()}:${port}`;
  } catch {
    return null;
  }
}

/** https becomes wss and http ws; host and port stay. */
export function webSocketOrigin(base: string): string {
  return base.replace(/^https:/i, 'wss:').replace(/^http:/i, 'ws:');
}

/** Whether a service-returned address may be given the bearer token. */
export function sharesServiceOrigin(address: string, base: string): boolean {
  const mine = comparableOrigin(base);
  return mine !== null && comparableOrigin(address) === mine;
}

/** One identifier as one path segment. */
export function segment(id: string): string {
  return encodeURIComponent(id);
}

/** A token a WebSocket subprotocol can carry ("bearer.<token>"): RFC 7230 tchar only. */
export function fitsSubprotocol(token: string): boolean {
  return /^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/.test(token);
}

/** The avatar address as the page may show it: absolute http(s), or a service path. */
export function resolveAvatar(image: string | undefined | null, base: string): string | undefined {
  if (!image) return undefined;
  if (/^https?:\/\//i.test(image)) return image;
  if (image.startsWith('/')) return `${base}${image}`;
  return undefined;
}
