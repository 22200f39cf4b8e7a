/* Numbers as the interface shows them, in French form: "39,3", "0,5", "12 345". */

const formats = new Map<string, Intl.NumberFormat>();

/**
 * `value` in French form with at most `digits` decimals and at least `minDigits` (by default
 * exactly `digits`); thousands are grouped with a narrow no-break space.
 */
export function frenchNumber(value: number, digits = 0, minDigits = digits): string {
  const key = `${minDigits}:${digits}`;
  let format = formats.get(key);
  if (!format) {
    format = new Intl.NumberFormat('fr-FR', {
      minimumFractionDigits: minDigits,
      maximumFractionDigits: digits,
    });
    formats.set(key, format);
  }
  return format.format(value);
}

/** A factor such as a speed or a gain, with as many decimals as it needs up to two: "0,75×". */
export const frenchFactor = (value: number, digits = 2, minDigits = 0) =>
  `${frenchNumber(value, digits, minDigits)}×`;

/**
 * A count and its noun in French form: singular up to one, plural from two ("0 erreur",
 * "1 réplique", "1 500 répliques"); `many` defaults to the noun with an "s".
 */
export function frenchCount(count: number, one: string, many = `${one}s`): string {
  return `${frenchNumber(count)} ${Math.abs(count) >= 2 ? many : one}`;
}
