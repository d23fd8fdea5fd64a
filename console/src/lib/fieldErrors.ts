/**
 * Which form field a refusal of the server names: a 400 or 409 about a terminal's name, store or
 * address lands under that field instead of in the error dialog.
 */

export type CashField = 'name' | 'store' | 'address'

const cashFields: [prefix: string, field: CashField][] = [
  ['error.cash.rule.name', 'name'],
  ['error.cash.exists.name', 'name'],
  ['error.cash.rule.address', 'address'],
  ['error.cash.exists.address', 'address'],
  ['error.store.rule.name', 'store'],
]

/** The field of the terminal form the code names (the length codes included), or null. */
export function cashFieldOf(code: string): CashField | null {
  return cashFields.find(([prefix]) => code === prefix || code.startsWith(`${prefix}.`))?.[1] ?? null
}

/** Whether the code names the store form's name field (a bad or taken name). */
export function isStoreNameError(code: string): boolean {
  return code === 'error.store.exists.name' || code === 'error.store.rule.name' || code.startsWith('error.store.rule.name.')
}
