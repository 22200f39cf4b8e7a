// Runs in headless Chromium (bench/corrections/spellcheck.mjs): loads the French dictionary into
// the spell checker the spelling worker runs, then checks every phrase of a 3,000-phrase project.
import "./process-shim";
import { loadSpellEngine, spellingIssues } from "$lib/corrections/spell-engine";

const SENTENCES = [
  "Je t'avais dit de ne pas revenir ici, tu m'entends ?",
  "Qu’est-ce que tu fais là, à cette heure-ci ?",
  "On se retrouve demain matin devant la gare, sans faute.",
  "Il n'y a plus personne dans la maison depuis hier soir.",
  "Arrête de mentir, je sais très bien ce que tu as fait !",
  "Les enfants sont partis jouer au bord de la rivière.",
  "C'est aujourd'hui ou jamais, on n'aura pas d'autre chance.",
  "Écoute-moi bien : personne ne doit savoir que nous sommes ici.",
  "Vous auriez dû prévenir la police avant de partir.",
  "Elle a toujours voulu vivre à la campagne, loin du bruit.",
  "Prends ton manteau, il commence à pleuvoir dehors.",
  "Tu crois vraiment qu'ils vont nous attendre jusqu'à minuit ?",
];
const TYPOS = [
  "maisonn",
  "tojours",
  "personnne",
  "demian",
  "rivièere",
  "policce",
];

/** Phrase `i` of the project: a sentence, numbered so texts differ, now and then a typo. */
export function phraseText(i: number): string {
  const sentence = SENTENCES[i % SENTENCES.length];
  const typo = i % 50 === 7 ? ` ${TYPOS[((i / 50) % TYPOS.length) | 0]}` : "";
  return `${sentence}${typo} (${i})`;
}

export async function run(phrases: number) {
  const fetchBytes = async (path: string) =>
    new Uint8Array(await (await fetch(path)).arrayBuffer());
  const loadStarted = performance.now();
  const [aff, dic] = await Promise.all([
    fetchBytes("/dictionaries/fr/fr.aff"),
    fetchBytes("/dictionaries/fr/fr.dic"),
  ]);
  const engine = await loadSpellEngine(aff, dic);
  const loadMs = performance.now() - loadStarted;

  const texts = Array.from({ length: phrases }, (_, i) => phraseText(i));
  const known = new Set(["vlastrom"]);
  const checkStarted = performance.now();
  let issues = 0;
  for (const text of texts)
    issues += spellingIssues(engine, text, known).length;
  const checkMs = performance.now() - checkStarted;
  // Again, suggestions now known: what finding the words alone costs.
  const recheckStarted = performance.now();
  for (const text of texts) spellingIssues(engine, text, known);
  const recheckMs = performance.now() - recheckStarted;
  return { loadMs, checkMs, recheckMs, issues };
}
