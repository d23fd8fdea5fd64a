/**
 * Input rules of the catalogue forms; they accept exactly what the server accepts.
 * Each rule returns true or the message key of the first problem found.
 */

// The server's patterns: \s there is tab, newline, form feed, carriage return and space.
export const namePattern = /^[^\t\n\f\r #%?]([^#%?\n]*[^\t\n\f\r #%?])?$/u
// A store name of digits alone is kept for the cash-server import: it names a shop's store so
// when the shop has no usable name.
const digitsAlone = /^[0-9]+$/
export const addressPattern = /^((25[0-5]|(2[0-4]|1\d|\d|)\d)\.?\b){4}$/

const space = /[\t\n\f\r ]/

export type RuleResult = true | string

export function checkRequired(value: string): RuleResult {
  return value.length > 0 || 'rule.required'
}

/** kind selects the wording and, for a store, the rule against digits alone. */
export function checkName(value: string, kind: 'cash' | 'store'): RuleResult {
  if (!value) return 'rule.required'
  if (/[#%?\n]/.test(value)) return 'rule.forbiddenChars'
  if (space.test(value[0])) return `rule.${kind}.badStart`
  if (kind === 'store' && digitsAlone.test(value)) return 'rule.store.digitsAlone'
  if (space.test(value[value.length - 1])) return `rule.${kind}.badEnd`
  return namePattern.test(value) || 'rule.badFormat'
}

export function checkAddress(value: string): RuleResult {
  if (!value) return 'rule.required'
  return addressPattern.test(value) || 'rule.badFormat'
}
