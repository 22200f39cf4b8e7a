/*
 * Phrase locks of a shared project, as the editor reaches them: the collaboration room installs
 * these hooks; a local project leaves them empty and every phrase is free.
 */
export const phraseLockHooks: {
  /** The name of another member editing this phrase, null when free or mine. */
  heldBy?: (phraseId: string) => string | null;
  /** The user id of that member, for its avatar and colour. */
  holderId?: (phraseId: string) => string | null;
  /** The room's colour of a member. */
  colourOf?: (userId: string) => string | undefined;
  /** Refuses (with its notice) to edit a phrase another member holds; true when refused. */
  refuse?: (phraseId: string) => boolean;
  acquire?: (phraseId: string) => void;
  /** Refuses (with its notice) to drag or resize phrases another member edits; true when refused. */
  refuseDrag?: (phraseIds: string[]) => boolean;
  /** Locks the dragged phrases not yet mine for the drag; returns their release. */
  holdForDrag?: (phraseIds: string[]) => () => void;
  release?: (phraseId: string) => void;
  /** Takes the phrase over from the member editing it; true once it is mine. */
  takeOver?: (phraseId: string) => Promise<boolean>;
  /** Whether a take-over of this phrase waits for the room's answer. */
  takingOver?: (phraseId: string) => boolean;
} = {};
