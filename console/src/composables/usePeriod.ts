import { computed, ref, watch } from 'vue'
import { daysState, parseState, periodBody, rangeState, refreshState, type DayState } from '@/lib/period'
import { readStored, writeStored } from '@/lib/storage'

// One period for every statistics screen, kept across reloads under "day_state".
const state = ref<DayState>(parseState(readStored('day_state'), new Date()))
writeStored('day_state', state.value)
watch(state, (value) => writeStored('day_state', value))

export function usePeriod() {
  return {
    state: computed(() => state.value),
    body: computed(() => periodBody(state.value)),
    /** Selects a day choice, or refreshes it to the current moment when it is already selected. */
    chooseDays(days: number) {
      state.value = daysState(days, new Date())
    },
    chooseRange(first: Date | string, second: Date | string) {
      state.value = rangeState(first, second)
    },
    /** Moves a day choice to the current moment; called when a screen opens. */
    refresh() {
      state.value = refreshState(state.value, new Date())
    },
  }
}
