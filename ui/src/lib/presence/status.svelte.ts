/** The presence worker's connection to the Discord client, as it last announced it. */
export const presenceStatus = $state({ connected: false });
