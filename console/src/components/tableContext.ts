import type { InjectionKey } from 'vue'

/** The title of the card a table stands in: the name of its CSV file. */
export const cardTitleKey: InjectionKey<() => string> = Symbol('cardTitle')
