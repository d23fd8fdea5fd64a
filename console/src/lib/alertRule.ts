/**
 * The rule editor's form: a rule's numeric settings as text fields, what each one accepts, the
 * members a save sends (those changed), and the field a refused save names.
 */
import { ApiError } from '@/api/http'
import type { AlertRule } from '@/api/alert'
import type { RuleResult } from './validators'

/** The unit a setting is counted in; it decides the field's suffix and whether fractions are allowed. */
export type SettingUnit = 'minutes' | 'hours' | 'count' | 'percent' | 'per100' | 'factor' | 'number'

export interface RuleField {
  name: string
  unit: SettingUnit
  /** Whole numbers only. */
  whole: boolean
  /** Above zero: a threshold; hold-down and repeat may be zero. */
  positive: boolean
}

// A threshold's unit is read from its name ("minutes", "silent_minutes", "free_percent", …).
const units: [RegExp, SettingUnit][] = [
  [/(^|_)min(ute)?s?$/, 'minutes'],
  [/(^|_)hours?$/, 'hours'],
  [/(^|_)(percent|pct)$/, 'percent'],
  [/(^|_)per_?100($|_)/, 'per100'],
  [/(^|_)(factor|times|ratio|multiplier|k)$/, 'factor'],
  [/(^|_)(attempts|count|receipts|failures|errors)$/, 'count'],
]

export function unitOf(name: string): SettingUnit {
  if (name === 'for' || name === 'repeat') return 'minutes'
  return units.find(([pattern]) => pattern.test(name))?.[1] ?? 'number'
}


/** The members of a rule the form edits: hold-down and repeat first, then its numeric thresholds in the answer's order. */
export function ruleFields(rule: AlertRule): RuleField[] {
  const thresholds = Object.keys(rule).filter((name) => !['rule', 'enabled', 'for', 'repeat'].includes(name) && typeof rule[name] === 'number')
  return ['for', 'repeat', ...thresholds].map((name) => {
    const unit = unitOf(name)
    return { name, unit, whole: unit === 'count', positive: name !== 'for' && name !== 'repeat' }
  })
}

/** The form's texts of a rule's fields. */
export function ruleDraft(rule: AlertRule): Record<string, string> {
  return Object.fromEntries(ruleFields(rule).map((f) => [f.name, String(rule[f.name] ?? '')]))
}

const number = /^\d+(\.\d+)?$/

/**
 * A field's text: a number not below zero (above it for a threshold), whole for a count, a
 * percentage not above 100. Minutes and hours may be fractional.
 */
export function checkRuleValue(field: RuleField, text: string): RuleResult {
  const value = text.trim().replace(',', '.')
  if (!value) return 'rule.required'
  if (!number.test(value)) return 'alert.rules.badNumber'
  if (field.positive && Number(value) === 0) return 'alert.rules.badPositive'
  if (field.whole && !Number.isInteger(Number(value))) return 'alert.rules.badWhole'
  if (field.unit === 'percent' && Number(value) > 100) return 'alert.rules.badPercent'
  return true
}

/** The members a save sends: the switch and the fields whose value differs from the rule's. */
export function ruleChanges(rule: AlertRule, enabled: boolean, draft: Record<string, string>): Record<string, unknown> {
  const changes: Record<string, unknown> = {}
  if (enabled !== rule.enabled) changes.enabled = enabled
  for (const field of ruleFields(rule)) {
    const value = Number((draft[field.name] ?? '').trim().replace(',', '.'))
    if (value !== rule[field.name]) changes[field.name] = value
  }
  return changes
}

/**
 * The field a refused save is about: the last part of the error's code when it is a field's
 * name ("error.alert.rule.for"), else the first field the message names as a word; null
 * when it names none (the message then shows for the whole rule).
 */
export function fieldOfError(error: unknown, fields: string[]): string | null {
  if (!(error instanceof ApiError) || error.network) return null
  const last = error.code.split('.').pop() ?? ''
  if (fields.includes(last)) return last
  const words = new Set(error.message.split(/[^A-Za-z0-9_]+/))
  return fields.find((f) => words.has(f)) ?? null
}
