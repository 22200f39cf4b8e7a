// The CommonJS build of the checker has the typings of its package's main entry.
declare module 'hunspell-asm/dist/cjs/index.js' {
  export { loadModule } from 'hunspell-asm';
}
