import { describe, expect, it } from 'vitest'
import { convertAnswer } from './convert'
import { Duration } from './duration'

describe('convertAnswer', () => {
  it('turns duration fields into milliseconds truncated toward zero, keeping the nanoseconds', () => {
    const out = convertAnswer({
      duration: 1_999_999,
      duration_sum: 90_000_000_000,
      duration_access_test: -1_500_000,
      target_duration: 2_500_000,
      durations: 5_000_000, // not a "duration" part: unchanged
      document_duration_x: 7_000_000,
      count: 3,
    }) as Record<string, unknown>
    expect(out.duration).toEqual(new Duration(1, 1_999_999))
    expect(out.duration_sum).toEqual(new Duration(90_000, 90_000_000_000))
    expect(out.duration_access_test).toEqual(new Duration(-1, -1_500_000))
    expect(out.target_duration).toEqual(new Duration(2, 2_500_000))
    expect(out.durations).toBe(5_000_000)
    expect(out.document_duration_x).toEqual(new Duration(7, 7_000_000))
    expect(out.count).toBe(3)
  })

  it('leaves a duration field that is not a number as it is', () => {
    expect(convertAnswer({ duration_sum: '5' })).toEqual({ duration_sum: '5' })
  })

  it('turns UTC times of date, begin and end into Date, keeping offsets and other keys as text', () => {
    const out = convertAnswer({
      date: '2024-05-01T10:00:00.123456789Z',
      begin: '2024-05-01T10:00:00Z',
      end: '2024-05-01T10:00:00+03:00',
      time: '2024-05-01T10:00:00Z',
    }) as Record<string, unknown>
    expect(out.date).toEqual(new Date('2024-05-01T10:00:00.123Z'))
    expect(out.begin).toEqual(new Date('2024-05-01T10:00:00.000Z'))
    expect(out.end).toBe('2024-05-01T10:00:00+03:00')
    expect(out.time).toBe('2024-05-01T10:00:00Z')
  })

  it('converts through nested objects, maps and lists', () => {
    const out = convertAnswer({
      messages: { 'Нужна помощь': { interventions: 2, access_test: { duration_max: 3_000_000_000 } } },
      sessions: [{ begin: '2024-01-01T00:00:00.5Z', end: '2024-01-01T01:00:00Z', duration: 3_600_000_000_000 }],
      list: [1, 'a', null],
    }) as any
    expect(out.messages['Нужна помощь'].interventions).toBe(2)
    expect(out.messages['Нужна помощь'].access_test.duration_max).toEqual(new Duration(3000))
    expect(out.sessions[0].begin).toEqual(new Date('2024-01-01T00:00:00.500Z'))
    expect(out.sessions[0].duration).toEqual(new Duration(3_600_000))
    expect(out.list).toEqual([1, 'a', null])
  })
})
