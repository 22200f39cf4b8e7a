/* Joining and splitting the paths of this machine's exports, with "/" between components. */

export const joinPath = (...parts: string[]): string =>
  parts.reduce((a, b) => (a === '' ? b : `${a.replace(/\/+$/, '')}/${b.replace(/^\/+/, '')}`), '');

/** The folder of a path; "/" at the root. */
export const parentOf = (path: string): string => {
  const cut = path.replace(/\/+$/, '').lastIndexOf('/');
  return cut <= 0 ? '/' : path.slice(0, cut);
};
