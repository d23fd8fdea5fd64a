/**
 * A store's opening hours as the API carries them, the form they are edited in, and the short
 * summary the store list shows. Times are the store's wall clock ("08:00"); a close not after
 * the open ends the next day (22:00–02:00), and "00:00"–"24:00" is round the clock.
 */
import type { RuleResult } from './validators'

export interface DayHours {
  open: string
  close: string
}
/** null: closed all day. */
export type Day = DayHours | null

export interface Hours {
  /** Monday first. */
  week: Day[]
  exceptions: { date: string; day: Day }[]
}

export const weekdayShort = ['Пн', 'Вт', 'Ср', 'Чт', 'Пт', 'Сб', 'Вс'] as const

/** How a day of the form is open: between two times, not at all, or round the clock. */
export type DayMode = 'hours' | 'closed' | 'allDay'
export interface DayDraft {
  mode: DayMode
  open: string
  close: string
}
export interface HoursDraft {
  /** Open round the clock every day: the store has no hours. */
  always: boolean
  week: DayDraft[]
  exceptions: { date: string; day: DayDraft }[]
}

const allDay = (d: DayHours) => d.open === '00:00' && d.close === '24:00'

function dayDraft(day: Day): DayDraft {
  if (day === null) return { mode: 'closed', open: '08:00', close: '22:00' }
  if (allDay(day)) return { mode: 'allDay', open: '08:00', close: '22:00' }
  return { mode: 'hours', open: day.open, close: day.close }
}

export const newDayDraft = (): DayDraft => ({ mode: 'hours', open: '08:00', close: '22:00' })

/** The form of the hours (a store without hours: open always, with a usual week to start from). */
export function hoursDraft(hours: Hours | null): HoursDraft {
  if (!hours) return { always: true, week: weekdayShort.map(newDayDraft), exceptions: [] }
  return {
    always: false,
    week: hours.week.map(dayDraft),
    exceptions: hours.exceptions.map((e) => ({ date: e.date, day: dayDraft(e.day) })),
  }
}

function dayOf(d: DayDraft): Day {
  if (d.mode === 'closed') return null
  if (d.mode === 'allDay') return { open: '00:00', close: '24:00' }
  return { open: d.open, close: d.close }
}

/** The hours the form describes; null for a store open round the clock. */
export function hoursOf(draft: HoursDraft): Hours | null {
  if (draft.always) return null
  return {
    week: draft.week.map(dayOf),
    exceptions: draft.exceptions.map((e) => ({ date: e.date, day: dayOf(e.day) })).sort((a, b) => a.date.localeCompare(b.date)),
  }
}

const clockText = /^([01]\d|2[0-3]):[0-5]\d$/
const dateText = /^(\d{4})-(\d{2})-(\d{2})$/

/** A time of day "HH:MM"; a close may also be "24:00". */
export function checkTime(value: string, end: 'open' | 'close'): RuleResult {
  if (!value) return 'rule.required'
  if (clockText.test(value) || (end === 'close' && value === '24:00')) return true
  return 'rule.hours.badTime'
}

/** A calendar day "YYYY-MM-DD" that exists. */
export function checkDate(value: string): RuleResult {
  if (!value) return 'rule.required'
  const m = dateText.exec(value)
  if (!m) return 'rule.hours.badDate'
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])))
  return d.getUTCMonth() === Number(m[2]) - 1 && d.getUTCDate() === Number(m[3]) ? true : 'rule.hours.badDate'
}

/** The first problem of a day's times: unreadable times or a day that opens and closes at once. */
export function checkDay(d: DayDraft): RuleResult {
  if (d.mode !== 'hours') return true
  const open = checkTime(d.open, 'open')
  if (open !== true) return open
  const close = checkTime(d.close, 'close')
  if (close !== true) return close
  return d.open !== d.close || 'rule.hours.sameTimes'
}

/** The first problem of the whole form, or true. */
export function checkHours(draft: HoursDraft): RuleResult {
  if (draft.always) return true
  for (const d of draft.week) {
    const day = checkDay(d)
    if (day !== true) return day
  }
  const seen = new Set<string>()
  for (const e of draft.exceptions) {
    const date = checkDate(e.date)
    if (date !== true) return date
    if (seen.has(e.date)) return 'rule.hours.repeatedDate'
    seen.add(e.date)
    const day = checkDay(e.day)
    if (day !== true) return day
  }
  return true
}

function dayText(day: Day): string {
  if (day === null) return 'выходной'
  if (allDay(day)) return 'круглосуточно'
  return `${day.open}–${day.close}`
}

/**
 * The hours in a few words: runs of weekdays with the same hours together ("Пн–Пт 08:00–22:00,
 * Сб 10:00–18:00, Вс выходной"), and how many dated exceptions there are.
 */
export function hoursSummary(hours: Hours | null): string {
  if (!hours) return 'Круглосуточно'
  const texts = hours.week.map(dayText)
  const runs: string[] = []
  for (let i = 0; i < texts.length; ) {
    let j = i
    while (j + 1 < texts.length && texts[j + 1] === texts[i]) j++
    runs.push(`${i === j ? weekdayShort[i] : `${weekdayShort[i]}–${weekdayShort[j]}`} ${texts[i]}`)
    i = j + 1
  }
  const text = runs.join(', ')
  const n = hours.exceptions.length
  return n ? `${text}; особых дат: ${n}` : text
}
