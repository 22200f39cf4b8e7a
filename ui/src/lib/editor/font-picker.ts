/*
 * The font picker's lists: the offered fonts whose label matches the search ("Suggérées"),
 * then the system's families ("Polices système") without those the offered list names.
 */
import { folded } from './role-picker';
import { ROLE_FONTS, systemFontValue } from './roles';

export const FONT_PICKER_TEXTS = {
  search: 'Rechercher une police…',
  suggested: 'Suggérées',
  system: 'Polices système',
  loading: 'Chargement des polices…',
  none: 'Aucune police trouvée',
} as const;

export interface FontChoice {
  label: string;
  value: string;
}

export interface FontLists {
  suggested: FontChoice[];
  system: FontChoice[];
}

/** What the picker lists for `search`, the system families given (none while they load). */
export function fontLists(search: string, families: readonly string[]): FontLists {
  const needle = folded(search);
  const offered = new Set(ROLE_FONTS.map((font) => font.label.toLowerCase()));
  return {
    suggested: ROLE_FONTS.filter((font) => folded(font.label).includes(needle)).map(
      ({ label, value }) => ({ label, value }),
    ),
    system: families
      .filter((family) => !offered.has(family.toLowerCase()) && folded(family).includes(needle))
      .map((family) => ({ label: family, value: systemFontValue(family) })),
  };
}

/**
 * The system's font families, asked once and kept; asked again after a failure.
 */
export class SystemFonts {
  families: string[] = [];
  #loading: Promise<string[]> | null = null;
  readonly #list: () => Promise<string[]>;

  constructor(list: () => Promise<string[]>) {
    this.#list = list;
  }

  load(): Promise<string[]> {
    this.#loading ??= this.#list().then(
      (families) => (this.families = families),
      (err) => {
        console.warn('[polices] liste des polices système illisible :', err);
        this.#loading = null;
        return [];
      },
    );
    return this.#loading;
  }
}
