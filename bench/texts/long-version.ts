// A 3,000-line adaptation version and one pass of what the adaptation workspace recomputes at
// every change of the document: the filters, the completion and the state of each line.
import { createAdaptationVersion } from "$lib/document/adaptation";
import { band, counter } from "$lib/editor/test-band";
import { completion, cueStatus } from "$lib/adaptation/versions";
import { versionView } from "$lib/adaptation/version-view";

export const LINES = 3000;
export function longVersion() {
  const phrases = Array.from({ length: LINES }, (_, i) => ({
    id: `s${i}`,
    span: [i, i + 0.8] as [number, number],
    text: `Réplique ${i}, dite à voix basse.`,
    role: i % 2 ? "a" : "b",
    track: i % 2,
  }));
  const vo = band({ duration: LINES + 10, phrases });
  return createAdaptationVersion(vo, "fr", "en", "English", counter("v"));
}

export function pass(project: ReturnType<typeof longVersion>) {
  const version = project.adaptation!.versions[0];
  const view = versionView(project, version, {
    compareSource: true,
    timelineOverview: false,
    focusMode: "track",
    roleIds: null,
    trackIds: new Set([0, 1]),
  });
  const done = completion(project, version, view);
  const states = view.target.map((p) => cueStatus(project, version, p));
  return { done, states };
}
