export { folderName, nameKey, pathKey } from './paths';
