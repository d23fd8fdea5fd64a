/**
 * Maintenance windows: the add form's draft, its checks, the call's input it becomes, and a
 * window in a few words. One-off windows are entered on the browser's clock; weekly ones on
 * the store's (the server reads their times in the store's zone).
 */
import type { MaintenanceInput, MaintenanceWindow } from '@/api/alert'
import { instant } from './alertList'
import { formatMinute } from './format'
import { checkTime, weekdayShort } from './hours'
import type { RuleResult } from './validators'

export interface MaintenanceDraft {
  target: 'store' | 'cash'
  store: number | null
  cash: number | null
  mode: 'once' | 'weekly'
  /** Local date and time of the browser ("2027-01-05 22:00"). */
  from: string
  to: string
  /** Weekdays, Monday 1. */
  days: number[]
  dayFrom: string
  dayTo: string
  comment: string
}

export const newMaintenanceDraft = (): MaintenanceDraft => ({
  target: 'store',
  store: null,
  cash: null,
  mode: 'once',
  from: '',
  to: '',
  days: [],
  dayFrom: '22:00',
  dayTo: '06:00',
  comment: '',
})

const localDateTime = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})$/

/** A local date and time of the browser ("2027-01-05 22:00") as an instant; undefined when it is not one. */
export function localInstant(text: string): Date | undefined {
  const m = localDateTime.exec(text.trim())
  if (!m) return undefined
  const [year, month, day, hour, minute] = m.slice(1).map(Number)
  if (hour > 23 || minute > 59) return undefined
  const date = new Date(year, month - 1, day, hour, minute)
  return date.getFullYear() === year && date.getMonth() === month - 1 && date.getDate() === day ? date : undefined
}

/** A start or end field of a one-off window. */
export function checkLocalDateTime(text: string): RuleResult {
  if (!text.trim()) return 'rule.required'
  return localInstant(text) !== undefined || 'alert.maintenance.badDateTime'
}

/** The first problem of the draft as a message key, or true. */
export function checkMaintenance(d: MaintenanceDraft): RuleResult {
  if ((d.target === 'store' ? d.store : d.cash) === null) return `alert.maintenance.no.${d.target}`
  if (d.mode === 'once') {
    if (!d.from.trim() || !d.to.trim()) return 'alert.maintenance.no.period'
    const from = localInstant(d.from)
    const to = localInstant(d.to)
    if (!from || !to) return 'alert.maintenance.badDateTime'
    return from < to || 'alert.maintenance.endBeforeStart'
  }
  if (!d.days.length) return 'alert.maintenance.no.days'
  const from = checkTime(d.dayFrom, 'open')
  if (from !== true) return from
  const to = checkTime(d.dayTo, 'close')
  if (to !== true) return to
  return d.dayFrom !== d.dayTo || 'alert.maintenance.sameTimes'
}

/** The add call's input of a checked draft. */
export function maintenanceInput(d: MaintenanceDraft): MaintenanceInput {
  const target = d.target === 'store' ? { store: d.store! } : { cash: d.cash! }
  const when =
    d.mode === 'once'
      ? { from: localInstant(d.from)!.toISOString(), to: localInstant(d.to)!.toISOString() }
      : { weekly: { days: [...d.days].sort((a, b) => a - b), from: d.dayFrom, to: d.dayTo } }
  return { ...target, ...when, ...(d.comment.trim() ? { comment: d.comment.trim() } : {}) }
}

/** When the window holds: "Пн, Ср, Пт 22:00–06:00" or the one-off's start and end on the browser's clock. */
export function windowWhen(w: MaintenanceWindow): string {
  if (w.weekly) {
    const days = [...w.weekly.days].sort((a, b) => a - b).map((n) => weekdayShort[n - 1] ?? String(n))
    return `${days.join(', ')} ${w.weekly.from}–${w.weekly.to}`
  }
  if (w.from && w.to) return `${formatMinute(instant(w.from))} – ${formatMinute(instant(w.to))}`
  return ''
}

/** A window's store or terminal by the name the catalogue knows, else by its id. */
export function targetName(id: number, names: Map<number, string>): string {
  return names.get(id) ?? String(id)
}
