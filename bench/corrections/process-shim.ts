// The checker's ID helper reads process.env.NODE_ENV, which the page's own build defines.
(globalThis as { process?: unknown }).process ??= {
  env: { NODE_ENV: "production" },
};
