import { describe, expect, it } from 'vitest'
import { checkMaintenance, maintenanceInput, newMaintenanceDraft, targetName, windowWhen, type MaintenanceDraft } from './maintenance'

const draft = (change: Partial<MaintenanceDraft>): MaintenanceDraft => ({ ...newMaintenanceDraft(), store: 2, ...change })

describe('the maintenance form', () => {
  it.each([
    ['a one-off window', { from: '2027-01-05T22:00', to: '2027-01-06T02:00' }, true],
    ['no store', { store: null }, 'alert.maintenance.no.store'],
    ['no terminal', { target: 'cash' as const }, 'alert.maintenance.no.cash'],
    ['no end', { from: '2027-01-05T22:00' }, 'alert.maintenance.no.period'],
    ['an end before the start', { from: '2027-01-05 22:00', to: '2027-01-05 21:00' }, 'alert.maintenance.endBeforeStart'],
    ['a day that does not exist', { from: '2027-02-29 10:00', to: '2027-03-01 10:00' }, 'alert.maintenance.badDateTime'],
    ['an hour that does not exist', { from: '2027-01-05 24:00', to: '2027-01-06 10:00' }, 'alert.maintenance.badDateTime'],
    ['a weekly window over midnight', { mode: 'weekly' as const, days: [6, 7] }, true],
    ['no weekdays', { mode: 'weekly' as const }, 'alert.maintenance.no.days'],
    ['an unreadable time', { mode: 'weekly' as const, days: [1], dayTo: '25:00' }, 'rule.hours.badTime'],
    ['the same times', { mode: 'weekly' as const, days: [1], dayFrom: '06:00', dayTo: '06:00' }, 'alert.maintenance.sameTimes'],
  ])('%s: %s', (_, change, result) => {
    expect(checkMaintenance(draft(change))).toBe(result)
  })

  it("sends a one-off window's local times as instants, a weekly one's days in order", () => {
    // Local time is Europe/Berlin (UTC+1 in January).
    expect(maintenanceInput(draft({ from: '2027-01-05 22:00', to: ' 2027-01-06 02:00 ', comment: '  Ремонт ' }))).toEqual({
      store: 2,
      from: '2027-01-05T21:00:00.000Z',
      to: '2027-01-06T01:00:00.000Z',
      comment: 'Ремонт',
    })
    expect(maintenanceInput(draft({ target: 'cash', cash: 9, mode: 'weekly', days: [7, 1, 3] }))).toEqual({
      cash: 9,
      weekly: { days: [1, 3, 7], from: '22:00', to: '06:00' },
    })
  })

  it('says when a window holds and for whom', () => {
    const base = { id: 1, store: 2, cash: null, from: null, to: null, weekly: null, comment: '' }
    expect(windowWhen({ ...base, weekly: { days: [5, 1], from: '22:00', to: '06:00' } })).toBe('Пн, Пт 22:00–06:00')
    expect(windowWhen({ ...base, from: '2027-01-05T21:00:00Z', to: '2027-01-06T01:00:00Z' })).toBe('2027-01-05 22:00 – 2027-01-06 02:00')
    const names = new Map([[2, 'Центральный']])
    expect([targetName(2, names), targetName(3, names)]).toEqual(['Центральный', '3'])
  })
})
