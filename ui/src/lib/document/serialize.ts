import { validateAdaptation } from './adaptation';
import type { ZezeraProject } from './types';
import { checkProjectVersion, effectiveVersion } from './version';

/**
 * The saved form of a document as an object (dates stay dates until JSON): `metadata.version`
 * set to the effective version, without the timeline's `inPoint` and `outPoint`. Refuses (throws)
 * a too-new document or an invalid adaptation section, so that nothing is written.
 */
export function savedForm(project: ZezeraProject): ZezeraProject {
  checkProjectVersion(project);
  validateAdaptation(project);
  const version = effectiveVersion(project);
  const {
    inPoint: _inPoint,
    outPoint: _outPoint,
    ...timeline
  } = project.timeline as ZezeraProject['timeline'] & { inPoint?: unknown; outPoint?: unknown };
  return { ...project, metadata: { ...project.metadata, version }, timeline };
}

/** The saved form as JSON text with two-space indentation. */
export function serializeProject(project: ZezeraProject): string {
  return JSON.stringify(savedForm(project), null, 2);
}
