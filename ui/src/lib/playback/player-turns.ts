/**
 * The engine holds one player at a time: a player opens only once every close asked before it
 * has settled, including one asked while it waited for its gate, and closes after its own open.
 */

/** Every close asked so far, one after the other. */
let closes: Promise<void> = Promise.resolve();

/** Resolves once every close asked so far has settled. */
export function closesSettled(): Promise<void> {
  return closes;
}

/**
 * Waits for `gate` and for every close asked before this open, including one asked while the
 * gate was pending. A player disposed meanwhile stops waiting, since its own close waits for
 * this open.
 */
export async function turnToOpen(
  gate: Promise<unknown> | undefined,
  disposed: () => boolean,
): Promise<void> {
  let chain: Promise<void>;
  do {
    chain = closes;
    await chain;
    await gate;
  } while (!disposed() && chain !== closes);
}

/** Runs `close` after `opened` and every close asked before; resolves once it has settled. */
export function closeInTurn(
  opened: Promise<void>,
  close: () => Promise<void> | undefined,
): Promise<void> {
  closes = closes
    .then(() => opened)
    .then(close)
    .catch(() => undefined);
  return closes;
}
