import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { vuetify } from '@/plugins/vuetify'
import { i18n } from '@/plugins/i18n'
import type { AlertRule } from '@/api/alert'
import { useAuth } from '@/composables/useAuth'
import RuleCard from './RuleCard.vue'

const rule: AlertRule = { rule: 'cash_never', enabled: true, for: 0, repeat: 60, hours: 24 }

function mountCard() {
  // The save button's spinner watches its size; the test's document has no layout to watch.
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} })
  return mount(RuleCard, { props: { rule }, global: { plugins: [vuetify, i18n] }, attachTo: document.body })
}
const field = (wrapper: ReturnType<typeof mountCard>, name: string) => wrapper.find(`[data-test=rule-field-${name}]`)

afterEach(() => {
  vi.unstubAllGlobals()
  useAuth().state.me = null
  document.body.innerHTML = ''
})

describe('RuleCard', () => {
  it("sends the changed threshold and shows the server's refusal at the field it names", async () => {
    const fetch = vi.fn(
      async () =>
        new Response(JSON.stringify({ code: 'error.alert.rule.value', message: 'Неверное значение поля «hours»: нужно положительное число не больше 8784' }), {
          status: 400,
        }),
    )
    vi.stubGlobal('fetch', fetch)
    const wrapper = mountCard()
    expect(wrapper.text()).toContain('Касса ни разу не подключалась')
    expect(wrapper.find('[data-test=rule-save]').attributes('disabled')).toBeDefined()

    await field(wrapper, 'hours').find('input').setValue('9000')
    await wrapper.find('form').trigger('submit')
    await vi.waitFor(() => expect(field(wrapper, 'hours').text()).toContain('Неверное значение поля «hours»'))
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit]
    expect([url, JSON.parse(String(init.body))]).toEqual(['/api/alert/rules/edit', { rule: 'cash_never', hours: 9000 }])
    expect(field(wrapper, 'for').text()).not.toContain('Неверное значение')
    expect(wrapper.find('[data-test=rule-save]').attributes('disabled')).toBeUndefined()

    // Typing again clears the refusal.
    await field(wrapper, 'hours').find('input').setValue('2')
    expect(field(wrapper, 'hours').text()).not.toContain('Неверное значение')
    wrapper.unmount()
  })

  it('a refusal that names no field shows for the whole rule; a bad value is not sent', async () => {
    const fetch = vi.fn(async () => new Response(JSON.stringify({ code: 'error.auth.forbidden', message: 'Недостаточно прав' }), { status: 403 }))
    vi.stubGlobal('fetch', fetch)
    const wrapper = mountCard()
    await field(wrapper, 'repeat').find('input').setValue('-1')
    await wrapper.find('form').trigger('submit')
    expect(field(wrapper, 'repeat').text()).toContain('Введите число не меньше нуля')
    expect(fetch).not.toHaveBeenCalled()

    await field(wrapper, 'repeat').find('input').setValue('0')
    await wrapper.find('form').trigger('submit')
    await vi.waitFor(() => expect(wrapper.find('[data-test=rule-error]').text()).toBe('Недостаточно прав'))
    wrapper.unmount()
  })

  it('a viewer sees the settings without a way to change them', () => {
    useAuth().state.me = { enabled: true, name: 'vi', role: 'viewer' }
    const wrapper = mountCard()
    expect(field(wrapper, 'hours').find('input').attributes('readonly')).toBeDefined()
    expect(wrapper.find('[data-test=rule-enabled] input').attributes('disabled')).toBeDefined()
    expect(wrapper.find('[data-test=rule-save]').exists()).toBe(false)
    wrapper.unmount()
  })
})
