import { describe, expect, it } from 'vitest'
import { Duration } from './duration'
import { formatAge, formatDuration, formatShare, formatTime, formatValue } from './format'

describe('formatDuration', () => {
  it.each([
    [0, '0'],
    [1, '1 мс'],
    [999, '999 мс'],
    [1000, '1 с'],
    [1500, '1.500 с'],
    [1005, '1.005 с'],
    [59_999, '59.999 с'],
    [60_000, '1 мин'],
    [90_000, '1.500 мин'],
    [61_000, '1.017 мин'],
    [119_990, '2 мин'], // 1 min 59.99 s rounds up to the next whole minute
    [5_999_999, '100 мин'],
    [6_000_000, '1.667 ч'],
    [7_200_000, '2 ч'],
    [9_000_000, '2.500 ч'],
    [360_000_000, '100 ч'],
    [-1500, '-1.500 с'],
    [-999, '-999 мс'],
    [-7_200_000, '-2 ч'],
  ])('%d ms shows as %s', (ms, text) => {
    expect(formatDuration(new Duration(ms))).toBe(text)
  })
})

describe('formatShare', () => {
  it.each([
    [0, '0%'],
    [1, '100%'],
    [0.25, '25%'],
    [0.5, '50%'],
    [1 / 3, '33.333%'],
    [2 / 3, '66.667%'],
    [0.12345, '12.345%'],
    [0.000001, '0%'],
    [0.00001, '0.001%'],
    [Number.NaN, '0%'],
  ])('%d shows as %s', (fraction, text) => {
    expect(formatShare(fraction)).toBe(text)
  })
})

describe('formatTime', () => {
  it('shows local time with milliseconds', () => {
    // 2024-07-01T08:05:03.007Z is 10:05:03.007 in Berlin (summer time)
    expect(formatTime(new Date('2024-07-01T08:05:03.007Z'))).toBe('2024-07-01 10:05:03.007')
    expect(formatTime(new Date('2024-01-01T23:30:00.000Z'))).toBe('2024-01-02 00:30:00.000')
  })
})

describe('formatValue', () => {
  it('picks the format by the value type', () => {
    expect(formatValue(new Duration(90_000))).toBe('1.500 мин')
    expect(formatValue(new Date('2024-01-01T00:00:00.000Z'))).toBe('2024-01-01 01:00:00.000')
    expect(formatValue(42)).toBe('42')
    expect(formatValue(undefined)).toBe('')
  })
})

describe('formatAge', () => {
  it.each([
    [-5_000, 'менее минуты'], // a terminal clock slightly ahead
    [59_999, 'менее минуты'],
    [60_000, '1 мин'],
    [59 * 60_000 + 59_999, '59 мин'],
    [3_600_000, '1 ч'],
    [3 * 3_600_000 + 5 * 60_000, '3 ч 5 мин'],
    [48 * 3_600_000 - 1, '47 ч 59 мин'],
    [48 * 3_600_000, '2 дн'],
    [new Duration(10 * 86_400_000 + 1), '10 дн'],
  ])('%j ago shows as %j', (ms, text) => {
    expect(formatAge(ms)).toBe(text)
  })
})
