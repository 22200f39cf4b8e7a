// The project both drag benchmarks drag over: a 10-minute film and 3,000 phrases spread over 8
// tracks, with one loop.
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";

export const PHRASES = 3000;
export const TRACKS = 8;
export const DURATION = 600;
/** The loop dragged by its end edge (seconds). */
export const LOOP = { start: 1, end: 4 };

/** A small test picture with a tone, DURATION seconds long, at `file`. */
export function makeLongVideo(file) {
  // prettier-ignore
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i",
    `testsrc=size=160x90:rate=25:duration=${DURATION}`, "-f", "lavfi", "-i",
    `sine=frequency=440:duration=${DURATION}`, "-c:v", "libx264", "-preset", "ultrafast",
    "-pix_fmt", "yuv420p", "-c:a", "aac", file]);
}

/** The saved project with 8 tracks, one role and 3,000 phrases spread over them. */
export function fillProject(file) {
  const doc = JSON.parse(readFileSync(file, "utf8"));
  const roleId = randomUUID();
  doc.roles = [
    {
      id: roleId,
      name: "Rôle",
      color: "#4A90D9",
      isVisible: true,
      sortOrder: 0,
    },
  ];
  doc.timeline.tracks = Array.from({ length: TRACKS }, (_, i) => ({
    id: i,
    name: `Piste ${i + 1}`,
    isVisible: true,
    isLocked: false,
    height: 56,
  }));
  const perTrack = PHRASES / TRACKS;
  const step = DURATION / perTrack;
  doc.phrases = Array.from({ length: PHRASES }, (_, i) => {
    const track = i % TRACKS;
    const start = Math.floor(i / TRACKS) * step + (track % 2) * 0.2;
    const end = start + step * 0.7;
    const text = `Réplique ${i} du texte`;
    return {
      id: randomUUID(),
      startTime: start,
      endTime: end,
      startTC: "",
      endTC: "",
      text,
      roleId,
      trackId: track,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments: [{ text, startTime: start, endTime: end }],
    };
  });
  doc.loops = [
    {
      id: randomUUID(),
      autoNumber: 1,
      label: "",
      startTime: LOOP.start,
      endTime: LOOP.end,
      startTC: "",
      endTC: "",
      roleIds: [],
    },
  ];
  writeFileSync(file, JSON.stringify(doc));
}
