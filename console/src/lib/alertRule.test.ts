import { describe, expect, it } from 'vitest'
import { ApiError } from '@/api/http'
import type { AlertRule } from '@/api/alert'
import { checkRuleValue, fieldOfError, ruleChanges, ruleDraft, ruleFields, unitOf } from './alertRule'

const interventions: AlertRule = { rule: 'interventions', enabled: true, for: 10, repeat: 60, per_100: 20, factor: 3, label: 'x' }
const server: AlertRule = { rule: 'server', enabled: true, for: 0, repeat: 0, free_percent: 5 }
const unknown: AlertRule = { rule: 'unknown_address', enabled: true, for: 0, repeat: 0, attempts: 3 }

describe('the rule form', () => {
  it.each([
    ['for', 'minutes'],
    ['minutes', 'minutes'],
    ['silent_minutes', 'minutes'],
    ['hours', 'hours'],
    ['attempts', 'count'],
    ['free_percent', 'percent'],
    ['per_100', 'per100'],
    ['factor', 'factor'],
    ['weight', 'number'],
  ])('%s is counted in %s', (name, unit) => {
    expect(unitOf(name)).toBe(unit)
  })

  it('edits hold-down and repeat first, then the numeric thresholds', () => {
    expect(ruleFields(interventions).map((f) => [f.name, f.unit, f.positive])).toEqual([
      ['for', 'minutes', false],
      ['repeat', 'minutes', false],
      ['per_100', 'per100', true],
      ['factor', 'factor', true],
    ])
    expect(ruleDraft(interventions)).toEqual({ for: '10', repeat: '60', per_100: '20', factor: '3' })
  })

  it.each([
    ['for', '0', true],
    ['for', '', 'rule.required'],
    ['for', '-5', 'alert.rules.badNumber'],
    ['for', '1e3', 'alert.rules.badNumber'],
    ['for', '2.5', true],
    ['factor', '2,5', true],
    ['factor', '0', 'alert.rules.badPositive'],
    ['attempts', '2.5', 'alert.rules.badWhole'],
    ['attempts', '1', true],
    ['per_100', '120.5', true],
    ['free_percent', '100', true],
    ['free_percent', '100.5', 'alert.rules.badPercent'],
  ])('%s = %j: %s', (name, text, result) => {
    const field = [...ruleFields(interventions), ...ruleFields(server), ...ruleFields(unknown)].find((f) => f.name === name)!
    expect(checkRuleValue(field, text)).toBe(result)
  })

  it('a save sends only what changed', () => {
    const draft = ruleDraft(interventions)
    expect(ruleChanges(interventions, true, draft)).toEqual({})
    expect(ruleChanges(interventions, false, { ...draft, factor: '2,5', for: ' 10 ' })).toEqual({ enabled: false, factor: 2.5 })
  })
})

describe('fieldOfError', () => {
  const fields = ['for', 'repeat', 'per_100', 'factor']
  it.each([
    ['the code names the field', new ApiError('error.alert.rule.factor', 'Неверное значение'), 'factor'],
    ['the message names it', new ApiError('error.alert.badValue', 'Неверное значение поля per_100: должно быть больше 0'), 'per_100'],
    ['the message quotes it', new ApiError('error.alert.rule.value', 'Неверное значение поля «repeat»: нужно число минут от 0 до 10080'), 'repeat'],
    ['a part of a word is no name', new ApiError('error.alert.badValue', 'Неверное значение before'), null],
    ['nothing names a field', new ApiError('error.auth.forbidden', 'Недостаточно прав'), null],
    ['no answer at all', new ApiError('unknown', 'for', true), null],
  ])('%s', (_, error, field) => {
    expect(fieldOfError(error, fields)).toBe(field)
  })
})
