import { describe, expect, it } from 'vitest';
import { firstRunMode, readPreferences } from '$lib/settings/preferences';
import { answeredConsent, onboardingEyebrow, onboardingSteps } from './steps';

describe('the onboarding a start runs', () => {
  // the preferences file (null: none), the steps, the first eyebrow
  it.each([
    [
      null,
      ['welcome', 'accessibility', 'startup', 'folders', 'analytics'],
      'Premiers réglages · 1/5',
    ],
    ['{"keyboardShortcuts":{}}', ['analytics'], 'Nouveauté'],
    [
      '{"keyboardShortcuts":{},"onboardingStartedFull":true}',
      ['welcome', 'accessibility', 'startup', 'folders', 'analytics'],
      'Premiers réglages · 1/5',
    ],
    [
      '{"keyboardShortcuts":{},"onboardingCompletedVersion":1,"onboardingStartedFull":true}',
      [],
      null,
    ],
  ])('file %s', (text, steps, eyebrow) => {
    const mode = firstRunMode(readPreferences(text, 'linux'));
    expect(onboardingSteps(mode)).toEqual(steps);
    if (eyebrow) expect(onboardingEyebrow(mode, 0, steps.length)).toBe(eyebrow);
  });

  it('counts the steps of a full onboarding', () => {
    expect(onboardingEyebrow('full', 4, 5)).toBe('Premiers réglages · 5/5');
  });

  it('records the answer and its time, keeping the rest of the consent', () => {
    const consent = { cguVersion: '3', syncedAt: null, localGranted: null, decidedAt: null };
    const now = new Date('2026-12-18T05:00:00Z');
    expect(answeredConsent(consent, false, now)).toEqual({
      cguVersion: '3',
      syncedAt: null,
      localGranted: false,
      decidedAt: '2026-12-18T05:00:00.000Z',
    });
  });
});
