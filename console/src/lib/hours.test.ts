import { describe, expect, it } from 'vitest'
import { checkHours, hoursDraft, hoursOf, hoursSummary, type Day, type Hours } from './hours'

const day = (open: string, close: string): Day => ({ open, close })
const usual = day('08:00', '22:00')

describe('hoursSummary', () => {
  it.each([
    ['no hours', null, 'Круглосуточно'],
    [
      'weekdays, Saturday, Sunday closed',
      { week: [usual, usual, usual, usual, usual, day('10:00', '18:00'), null], exceptions: [] },
      'Пн–Пт 08:00–22:00, Сб 10:00–18:00, Вс выходной',
    ],
    ['the same every day', { week: Array(7).fill(day('22:00', '02:00')), exceptions: [] }, 'Пн–Вс 22:00–02:00'],
    [
      'round the clock on some days, with exceptions',
      {
        week: [day('00:00', '24:00'), usual, usual, usual, usual, usual, usual],
        exceptions: [{ date: '2027-01-01', day: null }, { date: '2027-01-02', day: usual }],
      },
      'Пн круглосуточно, Вт–Вс 08:00–22:00; особых дат: 2',
    ],
  ] as [string, Hours | null, string][])('%s', (_, hours, text) => {
    expect(hoursSummary(hours)).toBe(text)
  })
})

describe('the hours form', () => {
  it('gives back the hours it was made of, exceptions in date order', () => {
    const hours: Hours = {
      week: [usual, null, day('00:00', '24:00'), usual, usual, day('10:00', '18:00'), null],
      exceptions: [{ date: '2027-03-08', day: null }, { date: '2027-01-01', day: day('12:00', '18:00') }],
    }
    expect(hoursOf(hoursDraft(hours))).toEqual({ ...hours, exceptions: [hours.exceptions[1], hours.exceptions[0]] })
    expect(hoursOf(hoursDraft(null))).toBeNull()
  })

  it('offers a usual week when a store round the clock gets hours', () => {
    const draft = hoursDraft(null)
    draft.always = false
    expect(hoursOf(draft)?.week).toEqual(Array(7).fill(usual))
  })

  it.each([
    ['valid, closing after midnight', (d: ReturnType<typeof hoursDraft>) => (d.week[4] = { mode: 'hours', open: '22:00', close: '02:00' }), true],
    ['a close of 24:00', (d: ReturnType<typeof hoursDraft>) => (d.week[0].close = '24:00'), true],
    ['an open of 24:00', (d: ReturnType<typeof hoursDraft>) => (d.week[0].open = '24:00'), 'rule.hours.badTime'],
    ['an empty time', (d: ReturnType<typeof hoursDraft>) => (d.week[6].close = ''), 'rule.required'],
    ['an unreadable time', (d: ReturnType<typeof hoursDraft>) => (d.week[2].open = '8:00'), 'rule.hours.badTime'],
    ['open and close at once', (d: ReturnType<typeof hoursDraft>) => (d.week[1].close = '08:00'), 'rule.hours.sameTimes'],
    [
      'a date that does not exist',
      (d: ReturnType<typeof hoursDraft>) => d.exceptions.push({ date: '2027-02-30', day: { mode: 'closed', open: '', close: '' } }),
      'rule.hours.badDate',
    ],
    [
      'a date given twice',
      (d: ReturnType<typeof hoursDraft>) => {
        d.exceptions.push({ date: '2027-01-01', day: { mode: 'closed', open: '', close: '' } })
        d.exceptions.push({ date: '2027-01-01', day: { mode: 'allDay', open: '', close: '' } })
      },
      'rule.hours.repeatedDate',
    ],
  ])('checks %s', (_, change, expected) => {
    const draft = hoursDraft({ week: Array(7).fill(usual), exceptions: [] })
    change(draft)
    expect(checkHours(draft)).toBe(expected)
  })
})
