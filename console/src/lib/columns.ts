import { Duration } from './duration'
import { formatAge, formatDuration, formatShare, formatTime, formatValue } from './format'

/**
 * What a table column holds; decides how a cell is shown and sorted. 'auto' shows each value
 * by its own type (a duration, a time or a plain value); 'age' is a duration shown as how long
 * ago; 'action' holds buttons only (no text, not exported).
 */
export type ColumnKind = 'text' | 'count' | 'duration' | 'share' | 'time' | 'auto' | 'age' | 'action'

export interface Column {
  key: string
  title: string
  kind: ColumnKind
  /** Its values add up over rows (counts, sums): a group of rows shows their total. Counts always do. */
  additive?: boolean
}

/** The total of an additive column over rows: numbers added, durations in nanoseconds; none for other columns. */
export function columnTotal(column: Column, rows: readonly Record<string, unknown>[]): unknown {
  if (!(column.additive ?? column.kind === 'count')) return undefined
  let number = 0
  let ns = 0
  let durations = false
  for (const row of rows) {
    const value = row[column.key]
    if (value instanceof Duration) {
      durations = true
      ns += value.ns
    } else if (typeof value === 'number') {
      number += value
    }
  }
  return durations ? Duration.fromNanoseconds(ns) : number
}

/** A cell's text; times in the zone when one is given, else in local time. */
export function formatCell(kind: ColumnKind, value: unknown, zone?: string): string {
  if (value === null || value === undefined) return ''
  switch (kind) {
    case 'duration':
      return value instanceof Duration ? formatDuration(value) : String(value)
    case 'share':
      return typeof value === 'number' ? formatShare(value) : String(value)
    case 'time':
      return value instanceof Date ? formatTime(value, zone) : String(value)
    case 'age':
      return value instanceof Duration ? formatAge(value) : String(value)
    case 'action':
      return ''
    case 'auto':
      return value instanceof Date ? formatTime(value, zone) : formatValue(value)
    default:
      return String(value)
  }
}

const collator = new Intl.Collator(undefined, { numeric: false })

function sortValue(value: unknown): number | string {
  if (value instanceof Duration) return value.ms
  if (value instanceof Date) return value.getTime()
  if (typeof value === 'number') return value
  return value === null || value === undefined ? '' : String(value)
}

/** Numbers by value, durations by length, times by instant, texts by the locale's order. */
export function compareCells(a: unknown, b: unknown): number {
  const x = sortValue(a)
  const y = sortValue(b)
  if (typeof x === 'number' && typeof y === 'number') return x - y
  if (typeof x === 'number') return -1
  if (typeof y === 'number') return 1
  return collator.compare(x, y)
}

export interface SortKey {
  key: string
  order: 'asc' | 'desc'
}

/** Rows in the order a table shows them: by each sort key in turn, ties keeping their order. */
export function sortRows<R extends Record<string, unknown>>(rows: readonly R[], sortBy: readonly SortKey[]): R[] {
  if (!sortBy.length) return [...rows]
  return [...rows].sort((a, b) => {
    for (const { key, order } of sortBy) {
      const c = compareCells(a[key], b[key])
      if (c) return order === 'desc' ? -c : c
    }
    return 0
  })
}
