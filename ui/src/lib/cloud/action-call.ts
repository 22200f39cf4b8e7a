import type { CloudClient, CloudRequest } from './client';
import { actionErrorMessage, type ActionErrorCode, type CloudAction } from './errors';

/*
 * The comment and activity calls: the bearer read leniently, and every failure as one code
 * ("no-auth", "offline", "http-<status>", "malformed") that the caller turns into its text.
 */

export class ActionError extends Error {
  constructor(readonly code: ActionErrorCode) {
    super(code);
    this.name = 'ActionError';
  }

  /** The French text of this failure for an action. */
  textFor(action: CloudAction): string {
    return actionErrorMessage(this.code, action);
  }
}

/** The failure's code; any other error reads as "offline". */
export function actionCode(error: unknown): ActionErrorCode {
  return error instanceof ActionError ? error.code : 'offline';
}

/**
 * The answer's JSON (undefined for an empty body); `okStatuses` are statuses read as success
 * besides 2xx (a 404 on a delete).
 */
export async function actionCall(
  client: CloudClient,
  path: string,
  request: CloudRequest = {},
  okStatuses: readonly number[] = [],
): Promise<unknown> {
  const outcome = await client.send(path, { ...request, auth: 'lenient' });
  if (outcome.kind === 'no-token') throw new ActionError('no-auth');
  if (outcome.kind === 'offline') throw new ActionError('offline');
  const { answer } = outcome;
  if (!answer.ok && !okStatuses.includes(answer.status))
    throw new ActionError(`http-${answer.status}`);
  return answer.json;
}
