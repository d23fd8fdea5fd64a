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
} from '@/lib/period'
import { readStored, writeStored } from '@/lib/storage'

// One period for every statistics screen, kept across reloads under "day_state" and named in
// the address of the screen whenever it is not the default (all time).
const state = ref<DayState>(parseState(readStored('day_state'), new Date()))
writeStored('day_state', state.value)
watch(state, (value) => writeStored('day_state', value))

// Where all time begins on the screen shown: the start of the first trend bucket holding a
// record, as the screen's trend reports it; null while no trend has told.
const recordsFrom = ref<string | null>(null)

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
  const named = stateFromQuery(query, now)
  if (named) {
    if (!sameChoice(named, state.value)) state.value = named
    return undefined
  }
  if (historyStep) {
    state.value = daysState(0, now)
    return undefined
  }
  const own = periodQuery(state.value)
  return Object.keys(own).length ? own : undefined
}

export function usePeriod() {
  return {
    state: computed(() => state.value),
    body: computed(() => periodBody(state.value)),
    recordsFrom: computed(() => recordsFrom.value),
    /** Tells where all time begins (the first bucket holding a record), or that it is unknown. */
    knowRecordsFrom(at: string | null) {
      recordsFrom.value = at
    },
    /** Selects a day choice, or refreshes it to the current moment when it is already selected. */
    chooseDays(days: number) {
      select(daysState(days, new Date()))
    },
    chooseDay(day: CalendarDay) {
      select(dayState(day, new Date()))
    },
    chooseCalendar(unit: CalendarUnit, which: CalendarWhich) {
      select(calendarState(unit, which, new Date()))
    },
    chooseRange(first: Date | string, second: Date | string) {
      select(rangeState(first, second))
    },
    /** Narrows the period to two instants (a drag across a chart). */
    chooseInstants(first: Date, second: Date) {
      select(instantState(first, second))
    },
    /** Moves a day choice to the current moment; called when a screen opens and by the live refresh. */
    refresh() {
      state.value = refreshState(state.value, new Date())
    },
  }
}
