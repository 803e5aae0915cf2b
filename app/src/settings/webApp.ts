// The service's own web application: the default address of the settings and the base of its public API.
export const webAppAddress = 'https://brindle.fenwharf.cloud/app';
