import { computed } from 'vue'
import { useRoute } from 'vue-router'

/** The terminal id of the current /cash/{id} route. */
export function useCashId() {
  const route = useRoute()
  return computed(() => Number(route.params.id))
}
