import { describe, expect, it } from 'vitest'
import { columnTotal, compareCells, formatCell } from './columns'
import { Duration } from './duration'

const sorted = (values: unknown[]) => [...values].sort(compareCells)

describe('compareCells', () => {
  it('orders numbers by value, durations by length, times by instant', () => {
    expect(sorted([10, 9, 100, -1])).toEqual([-1, 9, 10, 100])
    const [a, b, c] = [new Duration(999), new Duration(1500), new Duration(90_000)]
    expect(sorted([c, a, b])).toEqual([a, b, c])
    const [d1, d2] = [new Date('2024-01-01T00:00:00Z'), new Date('2024-01-02T00:00:00Z')]
    expect(sorted([d2, d1])).toEqual([d1, d2])
  })

  it('orders texts by the locale, not by code units', () => {
    expect(sorted(['Яблоко', 'абрикос', 'Ёлка', 'Берёза'])).toEqual(['абрикос', 'Берёза', 'Ёлка', 'Яблоко'])
    expect(sorted(['10.0.0.2', 'Касса', '10.0.0.10'])).toEqual(['10.0.0.10', '10.0.0.2', 'Касса'])
  })
})

describe('formatCell', () => {
  it.each([
    ['duration', new Duration(90_000), '1.500 мин'],
    ['share', 0.25, '25%'],
    ['count', 12, '12'],
    ['text', 'Касса 1', 'Касса 1'],
    ['auto', new Duration(0), '0'],
    ['auto', 42, '42'],
    ['time', '2024-05-01T10:00:00+03:00', '2024-05-01T10:00:00+03:00'],
    ['duration', undefined, ''],
  ] as const)('%s %j shows as %j', (kind, value, text) => {
    expect(formatCell(kind, value)).toBe(text)
  })
})

describe('columnTotal', () => {
  // Three terminals' rows of one store: sums add up exactly in nanoseconds, before they are cut
  // to milliseconds (each row alone would lose up to a millisecond).
  const rows = [
    { count: 2, sum: Duration.fromNanoseconds(1_400_000), avg: Duration.fromNanoseconds(700_000), name: 'a' },
    { count: 3, sum: Duration.fromNanoseconds(1_700_000), avg: Duration.fromNanoseconds(566_666), name: 'b' },
    { count: 0, sum: Duration.fromNanoseconds(0), avg: Duration.fromNanoseconds(0), name: 'c' },
  ]
  it.each([
    [{ key: 'count', title: '', kind: 'count' }, 5],
    [{ key: 'sum', title: '', kind: 'duration', additive: true }, new Duration(3, 3_100_000)],
    // Averages (and minima, maxima) cannot be added up: no total.
    [{ key: 'avg', title: '', kind: 'duration' }, undefined],
    [{ key: 'name', title: '', kind: 'text' }, undefined],
  ] as const)('%o', (column, want) => {
    expect(columnTotal(column, rows)).toEqual(want)
  })
})
