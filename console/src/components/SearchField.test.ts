import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { vuetify } from '@/plugins/vuetify'
import { i18n } from '@/plugins/i18n'
import SearchField from './SearchField.vue'

describe('SearchField', () => {
  it('the clear button searches for the empty text at once, without an error', async () => {
    const errors: unknown[] = []
    const wrapper = mount(SearchField, {
      global: { plugins: [vuetify, i18n], config: { errorHandler: (e) => void errors.push(e) } },
    })
    await wrapper.find('input').setValue('Касса')
    await wrapper.find('.v-field__clearable .v-icon').trigger('click')
    expect(errors).toEqual([])
    expect(wrapper.emitted('search')).toEqual([['']])
    expect(wrapper.find('input').element.value).toBe('')
    wrapper.unmount()
  })
})
