// Runs in a page of the studio: invoke round trips of a no-op command and 8 MB raw bodies.
// Evaluated as an expression; resolves with the timings in milliseconds. Round trips are timed
// in runs of 20 calls, since pages may round their clock to the millisecond.
(async () => {
  const runtime = window.__VELMIRAN__;
  const noop = () => runtime.invoke('test_noop', '{}', 'application/json');
  const roundTrips = [];
  for (let run = 0; run < 220; run++) {
    const start = performance.now();
    for (let i = 0; i < 20; i++) await noop();
    if (run >= 20) roundTrips.push((performance.now() - start) / 20);
  }
  const body = new Uint8Array(8 * 1024 * 1024);
  for (let i = 0; i < body.length; i++) body[i] = (i * 31) & 255;
  const bodies = [];
  for (let i = 0; i < 12; i++) {
    const start = performance.now();
    const length = await runtime.invoke('test_count_bytes', body, 'application/octet-stream');
    if (length !== body.length) throw new Error(`body arrived with ${length} bytes`);
    if (i >= 2) bodies.push(performance.now() - start);
  }
  return { roundTrips, bodies };
})()
