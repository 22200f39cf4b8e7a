/*
 * The workspace's "Charger une vidéo" as other features reach it: the open workspace provides
 * its chooser (pick a file, probe it, make it the project's video; or, for a clip, keep a range
 * of it first); without one nothing happens.
 */
type Chooser = (options?: { clip?: boolean }) => Promise<void>;

let provided: Chooser | null = null;

/** Makes `choose` the chooser until the returned function is called. */
export function provideVideoChooser(choose: Chooser): () => void {
  provided = choose;
  return () => {
    if (provided === choose) provided = null;
  };
}

/** Lets the user point to the project's video; resolves once the choice is taken or dropped. */
export async function chooseProjectVideo(): Promise<void> {
  await provided?.();
}

/** Lets the user choose a video and keep part of it as the project's video. */
export async function chooseProjectVideoClip(): Promise<void> {
  await provided?.({ clip: true });
}
