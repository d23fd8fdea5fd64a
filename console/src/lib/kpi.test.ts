import { describe, expect, it } from 'vitest'
import { formatChange, formatKpi, relativeChange, verdict } from './kpi'

// Intl separates groups and the percent sign with (narrow) no-break spaces.
const plain = (text: string) => text.replace(/[\u00a0\u202f]/g, ' ')

describe('relativeChange', () => {
  it.each([
    [120, 100, 0.2],
    [75, 100, -0.25],
    [0, 40, -1],
    [100, 100, 0],
    [5, 0, null],
    [null, 10, null],
    [10, null, null],
  ])('%s against %s', (now, before, want) => {
    expect(relativeChange(now, before)).toBe(want)
  })
})

describe('verdict', () => {
  it.each([
    ['receipts', 0.1, 'better'],
    ['revenue', -0.1, 'worse'],
    ['utilisation_open', 0.02, 'better'],
    // Less time per receipt and fewer interventions are better.
    ['time_per_receipt', -0.1, 'better'],
    ['time_per_receipt', 0.1, 'worse'],
    ['interventions_per_100', 0.3, 'worse'],
    ['interventions_per_100', -0.3, 'better'],
    // What shows as 0,0 % is no change.
    ['receipts', 0.0004, 'same'],
    ['receipts', null, null],
  ] as const)('%s %s', (key, delta, want) => {
    expect(verdict(key, delta)).toBe(want)
  })
})

describe('formatting', () => {
  it.each([
    [0.125, '+12,5 %'],
    [-0.03, '-3,0 %'],
    [0, '0,0 %'],
    [1.5, '+150,0 %'],
  ])('change %s', (delta, want) => {
    expect(plain(formatChange(delta)).replace('−', '-')).toBe(want)
  })

  it.each([
    ['receipts', 1234567, '1 234 567'],
    ['revenue', 123456750, '1 234 567,50 ₽'],
    ['average_receipt', 5, '0,05 ₽'],
    // Nanoseconds shown as the console shows durations, in whole milliseconds.
    ['time_per_receipt', 61_500_999_999, '1.025 мин'],
    ['time_per_receipt', 999_999, '0'],
    ['interventions_per_100', 12.345, '12,3'],
    ['utilisation_open', 0.4567, '45,7 %'],
    ['average_receipt', null, '—'],
  ] as const)('%s %s', (key, value, want) => {
    expect(plain(formatKpi(key, value))).toBe(want)
  })
})
