import { computed, ref, watch } from 'vue'
import {
  calendarState,
  dayState,
  daysState,
  instantState,
  parseState,
  periodBody,
  periodQuery,
  rangeState,
  refreshState,
  sameChoice,
  stateFromQuery,
  type CalendarDay,
  type CalendarUnit,
  type CalendarWhich,
  type DayState,
  type PeriodQuery,
  wholeDays,
} from '@/lib/period'
import { formatDay } from '@/lib/format'
import { readStored, writeStored } from '@/lib/storage'
import { browserZone } from '@/lib/zone'

// One period for every statistics screen, kept across reloads under "day_state" and named in
// the address of the screen whenever it is not the default (all time).
const state = ref<DayState>(parseState(readStored('day_state'), new Date()))
writeStored('day_state', state.value)
watch(state, (value) => writeStored('day_state', value))

// Where all time begins on the screen shown: the start of the first trend bucket holding a
// record, as the screen's trend reports it; null while no trend has told.
const recordsFrom = ref<string | null>(null)

// The zone the periods' calendar days and the shown times are in: a store's while a store's
// screen shows store time, else (null) the browser's.
const zone = ref<string | null>(null)
const currentZone = () => zone.value ?? browserZone()

/** The zone periods are computed and times shown in now. */
export const periodZone = currentZone

// Whether a store's screen shows the store's time rather than the browser's; kept across reloads.
const storeTime = ref(readStored('store_time') === true)
watch(storeTime, (value) => writeStored('store_time', value))

/**
 * Moves the period into another zone: a calendar choice becomes the same choice there
 * (yesterday is the store's yesterday), whole picked days the same dates there; instants
 * narrowed on a chart stay.
 */
function moveToZone(next: string | null) {
  const before = currentZone()
  zone.value = next
  const after = currentZone()
  if (before === after) return
  const current = state.value
  if (current.type !== 'RANGE') state.value = refreshState(current, new Date(), after)
  else {
    const [from, to] = current.range.map((t) => new Date(t))
    if (wholeDays(from, to, before)) state.value = rangeState(formatDay(from, before), formatDay(to, before), after)
  }
}

// Which screen part set the zone: another part's leaving does not undo it.
let zoneOwner: symbol | null = null

/** Sets the zone for `owner`, or, with null, lets the browser's zone back unless another owner has set one since. */
function claimZone(owner: symbol, next: string | null) {
  if (next !== null) zoneOwner = owner
  else if (zoneOwner !== owner) return
  else zoneOwner = null
  moveToZone(next)
}

let moveAddress: ((query: PeriodQuery) => void) | undefined

function select(next: DayState) {
  const changed = !sameChoice(next, state.value)
  state.value = next
  if (changed) moveAddress?.(periodQuery(next))
}

/** How a choice of period reaches the address: `move` puts the period's query into it. */
export function onPeriodChoice(move: (query: PeriodQuery) => void) {
  moveAddress = move
}

/**
 * Follows the address of a statistics screen being opened. An address that names a period
 * selects it. One without a period means all time when the browser stepped back or forward to
 * it; otherwise (a link, the first load) the current period stays, and its query is returned
 * for the address to carry.
 */
export function followAddress(query: Record<string, unknown>, historyStep: boolean): PeriodQuery | undefined {
  const now = new Date()
  const named = stateFromQuery(query, now, currentZone())
  if (named) {
    if (!sameChoice(named, state.value)) state.value = named
    return undefined
  }
  if (historyStep) {
    state.value = daysState(0, now, currentZone())
    return undefined
  }
  const own = periodQuery(state.value)
  return Object.keys(own).length ? own : undefined
}

// Set while the period was moved to now in the running pass of set-ups (refresh).
let refreshing = false

export function usePeriod() {
  return {
    state: computed(() => state.value),
    body: computed(() => periodBody(state.value)),
    recordsFrom: computed(() => recordsFrom.value),
    /** The zone of the periods and of the shown times. */
    zone: computed(currentZone),
    /** Whether a store's screen is to show its store's time (when it differs from the browser's). */
    storeTime,
    /**
     * Computes periods and shows times in the zone from now on, on behalf of `owner` (a screen
     * part); null gives the browser's zone back if `owner` set the current one.
     */
    claimZone,
    /** Tells where all time begins (the first bucket holding a record), or that it is unknown. */
    knowRecordsFrom(at: string | null) {
      recordsFrom.value = at
    },
    /** Selects a day choice, or refreshes it to the current moment when it is already selected. */
    chooseDays(days: number) {
      select(daysState(days, new Date(), currentZone()))
    },
    chooseDay(day: CalendarDay) {
      select(dayState(day, new Date(), currentZone()))
    },
    chooseCalendar(unit: CalendarUnit, which: CalendarWhich) {
      select(calendarState(unit, which, new Date(), currentZone()))
    },
    chooseRange(first: Date | string, second: Date | string) {
      select(rangeState(first, second, currentZone()))
    },
    /** Narrows the period to two instants (a drag across a chart). */
    chooseInstants(first: Date, second: Date) {
      select(instantState(first, second))
    },
    /**
     * Moves a day choice to the current moment; called when a screen opens and by the live
     * refresh. The loaders of one screen are set up together and each asks for it: the first
     * moves the period, the others of the same pass keep it, so that each loads once.
     */
    refresh() {
      if (refreshing) return
      refreshing = true
      queueMicrotask(() => (refreshing = false))
      state.value = refreshState(state.value, new Date(), currentZone())
    },
  }
}
