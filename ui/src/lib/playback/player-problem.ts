/** What the user reads when the chosen output is gone, whatever words the system had for it. */
export const DEVICE_MISSING_TEXT =
  'L’appareil sélectionné a été déconnecté. Pour continuer à écouter, reconnectez-le ou changez la sortie audio.';

/**
 * The text shown for a player's problem: a missing output in the studio's own French words (the
 * audio back end may only have the system's raw text, "No such file or directory"), any other
 * problem by its message.
 */
export function playerProblemText(problem: { message: string; code?: string }): string {
  return problem.code === 'deviceMissing' ? DEVICE_MISSING_TEXT : problem.message;
}
