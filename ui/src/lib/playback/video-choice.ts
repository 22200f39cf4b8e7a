/*
 * The workspace's "Charger une vidéo" as other features reach it: the open workspace provides
 * its chooser (pick a file, probe it, make it the project's video); without one nothing happens.
 */
type Chooser = () => Promise<void>;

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
